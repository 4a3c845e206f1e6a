// Separable resampling with the triangle and Lanczos3 filters.
//
// Output pixel t along an axis is centred on source position (t + 0.5) × ratio, ratio = source
// size ÷ output size; source pixel i (centred on i + 0.5) gets the kernel weight of its distance
// from that centre divided by max(ratio, 1); weights are normalised to sum 1. The height is
// resampled first, then the width, with unrounded intermediate values; results are rounded to
// the nearest integer and clamped to 0..255.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

enum class ResampleFilter { Triangle, Lanczos3 };

// Resizes an 8-bit image (1, 3 or 4 channels) to exactly `width` × `height` (each ≥ 1).
// A same-size request answers a copy.
cv::Mat resample(const cv::Mat& src, int width, int height, ResampleFilter filter);

}  // namespace vxr_core::preprocess
