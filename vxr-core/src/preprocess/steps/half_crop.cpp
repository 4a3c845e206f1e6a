/*
 * Hands crop_half_page the MRZ bottom, if there is one, and the calling thread's face finder.
 */
#include "preprocess/steps/half_crop.h"

#include "preprocess/geometry/half_page.h"
#include "preprocess/steps/detector_inputs.h"

namespace vxr_core::preprocess {

cv::Mat half_crop_step(cv::Mat image, std::optional<std::uint32_t> mrz_bottom) {
  return crop_half_page(image, mrz_bottom, thread_face_finder());
}

}  // namespace vxr_core::preprocess
