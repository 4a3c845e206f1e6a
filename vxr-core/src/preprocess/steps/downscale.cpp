#include "preprocess/steps/downscale.h"

namespace vxr_core::preprocess {

// Pass-through until the dscl step lands (the final step still keeps the size within max_side).
cv::Mat downscale_step(cv::Mat image, std::optional<std::uint32_t>& /*mrz_bottom*/, std::uint32_t /*max_side*/) {
  return image;
}

}  // namespace vxr_core::preprocess
