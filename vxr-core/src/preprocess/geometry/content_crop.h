// Content crop: cuts the darker surroundings away from a bright document.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Bounding box of the pixels above the Otsu threshold of the luma blurred with σ 3, plus 5 px
// on each side (clipped to the image). Returns the crop (same layout, copied), or the image
// unchanged when the box is degenerate or spans more than 90 % of both sides, or the image is
// empty. Pure function, never fails.
cv::Mat content_crop(const cv::Mat& image);

}  // namespace vxr_core::preprocess
