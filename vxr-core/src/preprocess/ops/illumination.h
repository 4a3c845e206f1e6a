// Correction of uneven lighting in the enhancement chain.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Estimates the background as the luma blurred with σ = max(max(w, h) / 25, 15) and scales
// each pixel by m / b clamped to [0.75, 1.35] (m the median background, b the pixel's
// background), leaving pixels whose background is below 30 or above 230 alone; channels are
// rounded half away from zero. Converts to 8-bit BGR first; returns 8-bit BGR. Pure function;
// an empty image passes unchanged.
cv::Mat correct_illumination(const cv::Mat& image);

}  // namespace vxr_core::preprocess
