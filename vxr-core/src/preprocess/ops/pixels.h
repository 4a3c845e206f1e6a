// Pixel-layout conversions and the resizes used by the analysis copies of the preprocessing
// steps. Images follow the layout convention of preprocess/records.h (1, 3 or 4 channels,
// colour in B, G, R(, A) order, 8 or 16 bits). All functions are pure and thread-safe and never
// modify their input.
//
// The conversions (to_depth8, to_luma8, to_color8) also take the layouts outside that
// convention (2 channels = luma + alpha, 32/64-bit float in 0..1, other integer depths) and an
// empty image (answered empty), so the steps that convert first never fail. The resizes
// (resize_triangle, reduced_copy) stop the program (VXR_ASSERT) on an empty image or a layout
// outside the convention: a programming error, since the driver brings every decoded photo to a
// supported layout first.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// 8 bits per sample with the channel count kept: 16-bit values are divided by 257 and rounded,
// floats scaled by 255 and saturated, other depths saturated. A CV_8U input is returned as a
// shallow copy.
cv::Mat to_depth8(const cv::Mat& image);

// 8-bit luma (CV_8UC1): Y = 0.299 R + 0.587 G + 0.114 B (OpenCV's BT.601 grey conversion),
// alpha ignored, the first channel of a 2-channel image; brought to 8 bits first (to_depth8).
// A CV_8UC1 input is returned as a shallow copy.
cv::Mat to_luma8(const cv::Mat& image);

// 8-bit colour (CV_8UC3, B, G, R order): luma is replicated (the first channel of a 2-channel
// image), alpha dropped; brought to 8 bits first (to_depth8). A CV_8UC3 input is returned as a
// shallow copy.
cv::Mat to_color8(const cv::Mat& image);

// The luma of the enhancement chain: round(0.299 R + 0.587 G + 0.114 B) in single precision,
// halves away from zero, clamped to 0..255.
inline std::uint8_t rgb_luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const float y = 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) + 0.114f * static_cast<float>(b);
  const float v = __builtin_roundf(y);
  return static_cast<std::uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

// The luma plane (rgb_luma) of a CV_8UC3 BGR image, rows in parallel.
cv::Mat luma_plane(const cv::Mat& bgr);

// Resizes to exactly width × height (each ≥ 1) with the triangle filter of ops/resample.h, on
// 8-bit samples (16-bit input is brought to 8 bits first). Same size answers a shallow copy.
cv::Mat resize_triangle(const cv::Mat& image, int width, int height);

// Size that fits w × h inside box_w × box_h with the aspect ratio kept: ratio = min(box_w / w,
// box_h / h) in double precision, each side round(side × ratio) (halves away from zero), at least 1.
cv::Size fit_within(int w, int h, int box_w, int box_h);

// The reduced analysis copy used by the MRZ locator (limit 800) and the red bar (limit 400):
// s = min(limit / max(w, h), 1) in single precision; the box is round(w × s) × round(h × s), each
// side raised to at least 64. When the box equals the input size the input itself is answered
// (shallow copy); otherwise the input resized with the triangle filter to fit inside the box.
// `scale_out` receives s.
cv::Mat reduced_copy(const cv::Mat& image, float limit, float* scale_out);

}  // namespace vxr_core::preprocess
