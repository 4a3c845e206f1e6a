// Highlight compression, the last stage of the enhancement chain.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Maps every channel value v > lo to round((v − lo) / (255 − lo) × (hi − lo) + lo) (single
// precision), so 255 becomes hi; values up to lo stay. When hi ≤ lo the image is returned
// unchanged, not even converted. Otherwise converts to 8-bit BGR and returns 8-bit BGR. Pure.
cv::Mat compress_highlights(const cv::Mat& image, uint8_t lo, uint8_t hi);

}  // namespace vxr_core::preprocess
