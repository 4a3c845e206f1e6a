// Pixel-layout conversions shared by the preprocessing steps.
//
// Working images are cv::Mat in OpenCV's channel order: 1 channel = grey, 2 = grey + alpha,
// 3 = BGR, 4 = BGRA, of depth 8-bit, 16-bit or 32-bit float (0..1). "8-bit RGB" below is a
// CV_8UC3 image in B, G, R memory order; the colour values are what matter, not the order.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Converts any supported layout to 8 bits per sample, keeping the channel count (16-bit values
// are divided by 257 and rounded, floats scaled by 255 and saturated). An 8-bit image is
// returned as is (shared data). Pure function, thread-safe.
cv::Mat to_8bit(const cv::Mat& image);

// Any layout → CV_8UC3 (grey is replicated, alpha dropped). May share data with an 8-bit
// 3-channel input. An empty input gives an empty image.
cv::Mat to_rgb8(const cv::Mat& image);

// Any layout → CV_8UC1 luma for the analyses (OpenCV's BT.601 grey conversion). May share data
// with an 8-bit grey input. An empty input gives an empty image.
cv::Mat to_gray8(const cv::Mat& image);

// The luma of the enhancement chain: round(0.299 R + 0.587 G + 0.114 B) in single precision,
// halves away from zero, clamped to 0..255.
inline uint8_t rgb_luma(uint8_t r, uint8_t g, uint8_t b) {
  const float y = 0.299f * static_cast<float>(r) + 0.587f * static_cast<float>(g) +
                  0.114f * static_cast<float>(b);
  const float v = __builtin_roundf(y);
  return static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
}

// The luma plane (rgb_luma) of a CV_8UC3 BGR image, rows in parallel.
cv::Mat luma_plane(const cv::Mat& bgr);

// Saturating float → unsigned conversions: NaN and negatives give 0, too large the maximum.
inline uint32_t sat_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}
inline int32_t sat_to_i32(double v) {
  if (v != v) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace vxr_core::preprocess
