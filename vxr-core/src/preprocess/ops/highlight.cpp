/*
 * Builds a 256-entry table once per call and applies it to all three channels alike.
 */
#include "preprocess/ops/highlight.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

cv::Mat compress_highlights(const cv::Mat& image, uint8_t lo, uint8_t hi) {
  // Past this test lo is at most 254, so the divisor 255 - lo below cannot be zero.
  if (hi <= lo || image.empty()) return image;
  cv::Mat table(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) {
    uint8_t out = static_cast<uint8_t>(v);
    if (v > lo) {
      // With lo = 220 and hi = 240, v = 238 gives 18 / 35 × 20 + 220 = 230.29, stored as 230.
      const float f = static_cast<float>(v - lo) / static_cast<float>(255 - lo) * static_cast<float>(hi - lo) +
                      static_cast<float>(lo);
      const float r = std::round(f);
      out = static_cast<uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
    }
    table.at<uint8_t>(v) = out;
  }
  cv::Mat dst;
  cv::LUT(to_color8(image), table, dst);
  return dst;
}

}  // namespace vxr_core::preprocess
