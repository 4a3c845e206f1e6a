/*
 * Turns the document class into a passport flag and gives find_mrz_bottom the locator to call, not
 * a band already located.
 */
#include "preprocess/steps/mrz_bottom.h"

#include "preprocess/geometry/mrz_bottom.h"
#include "preprocess/steps/detector_inputs.h"

namespace vxr_core::preprocess {

std::optional<std::uint32_t> mrz_bottom_step(const cv::Mat& image, DocClass doc_class) {
  return find_mrz_bottom(image, doc_class == DocClass::TaiwanPassport, mrz_band_locator());
}

}  // namespace vxr_core::preprocess
