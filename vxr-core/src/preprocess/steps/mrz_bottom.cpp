#include "preprocess/steps/mrz_bottom.h"

namespace vxr_core::preprocess {

// Pass-through until the mrz step lands: no MRZ bottom.
std::optional<std::uint32_t> mrz_bottom_step(const cv::Mat& /*image*/, DocClass /*doc_class*/) {
  return std::nullopt;
}

}  // namespace vxr_core::preprocess
