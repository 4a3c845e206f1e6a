/*
 * Splits the result of downscale_to_fit: the image is returned, and the MRZ bottom that belongs to
 * it replaces the caller's value.
 */
#include "preprocess/steps/downscale.h"

#include "preprocess/geometry/downscale.h"

namespace vxr_core::preprocess {

cv::Mat downscale_step(cv::Mat image, std::optional<std::uint32_t>& mrz_bottom, std::uint32_t max_side) {
  Downscaled out = downscale_to_fit(image, mrz_bottom, max_side);
  mrz_bottom = out.mrz_bottom;
  return out.image;
}

}  // namespace vxr_core::preprocess
