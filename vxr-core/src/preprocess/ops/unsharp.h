// Adaptive sharpening of the enhancement chain: unsharp masking of the luma where the local
// variance says there is detail.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Y' = round(Y + (Y − Yb) × t × amount), Yb the luma blurred with σ `sigma`, t = clamp((var −
// 100) / 1900, 0, 1) with var the luma variance of the 5 × 5 window clipped to the image (from
// summed-area tables); colours follow the luma ratio (recolour_to_luma). Converts to 8-bit BGR
// first; returns 8-bit BGR. Rows run in parallel; pure function; an empty image passes unchanged.
cv::Mat sharpen_adaptive(const cv::Mat& image, float amount, float sigma);

// Scales the channels of one pixel of luma `y` to the new luma `y_new`: round(c × y_new / y)
// clamped to 0..255 (the ratio in single precision); a pixel of luma 0 becomes the grey
// (y_new, y_new, y_new). Writes B, G, R into `bgr`.
void recolour_to_luma(uint8_t bgr[3], uint8_t y, uint8_t y_new);

}  // namespace vxr_core::preprocess
