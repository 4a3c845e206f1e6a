/*
 * Evens out lighting with a gain per pixel, taken from a heavily blurred luma relative to that
 * blur's median. A histogram of the blur finds the median, then a table holds the result for every
 * background and channel pair, so the parallel row loop does nothing but look up. One table row
 * serves all three channels of a pixel, which keeps their ratios apart from rounding and clamping.
 */
#include "preprocess/ops/illumination.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "preprocess/ops/blur.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

cv::Mat correct_illumination(const cv::Mat& image) {
  if (image.empty()) return image;
  const cv::Mat src = to_color8(image);
  const int w = src.cols;
  const int h = src.rows;
  const float sigma = std::max(static_cast<float>(std::max(w, h)) / 25.0f, 15.0f);
  const cv::Mat background = gaussian_blur_u8(luma_plane(src), sigma);

  std::array<uint64_t, 256> hist{};
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = background.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) ++hist[row[x]];
  }
  const uint64_t half = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) / 2;
  int m = 255;
  uint64_t cum = 0;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v];
    // The strict comparison picks the upper middle value: with 4 pixels half is 2, so the search
    // stops when the count reaches 3.
    if (cum > half) {
      m = v;
      break;
    }
  }

  // Output value of every (background, channel value) pair.
  std::vector<uint8_t> table(256 * 256);
  for (int b = 0; b < 256; ++b) {
    double g = 1.0;
    // With m = 120, b = 100 gives 1.2 and turns c = 50 into 60; b = 60 would give 2.0 and is held
    // to 1.35.
    if (b >= 30 && b <= 230) g = std::clamp(static_cast<double>(m) / b, 0.75, 1.35);
    for (int c = 0; c < 256; ++c) {
      table[b * 256 + c] = static_cast<uint8_t>(std::clamp(std::round(c * g), 0.0, 255.0));
    }
  }
  cv::Mat dst(src.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint8_t* p = src.ptr<uint8_t>(y);
      const uint8_t* bg = background.ptr<uint8_t>(y);
      uint8_t* o = dst.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const uint8_t* t = &table[bg[x] * 256];
        o[3 * x] = t[p[3 * x]];
        o[3 * x + 1] = t[p[3 * x + 1]];
        o[3 * x + 2] = t[p[3 * x + 2]];
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
