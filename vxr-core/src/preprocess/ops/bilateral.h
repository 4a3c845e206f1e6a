// Edge-preserving smoothing of the enhancement chain.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Bilateral filter over a (2r + 1)² window with the border pixels repeated: weight = spatial
// exp(−(dx² + dy²) / 2σs²) × colour exp(−d² / 2σc²), d² the squared RGB distance, output the
// weighted mean truncated to an integer (single precision). The colour weights come from a
// table over the integer squared distances. Converts to 8-bit BGR first; returns 8-bit BGR.
// Rows run in parallel; pure function; an empty image passes unchanged.
cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t radius, float sigma_spatial, float sigma_color);

}  // namespace vxr_core::preprocess
