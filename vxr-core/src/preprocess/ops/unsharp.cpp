#include "preprocess/ops/unsharp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

void recolour_to_luma(uint8_t bgr[3], uint8_t y, uint8_t y_new) {
  if (y == 0) {
    bgr[0] = bgr[1] = bgr[2] = y_new;
    return;
  }
  const float ratio = static_cast<float>(y_new) / static_cast<float>(y);
  for (int k = 0; k < 3; ++k) bgr[k] = round_u8(static_cast<float>(bgr[k]) * ratio);
}

cv::Mat sharpen_adaptive(const cv::Mat& image, float amount, float sigma) {
  if (image.empty()) return image;
  const cv::Mat src = to_color8(image);
  const int w = src.cols;
  const int h = src.rows;
  const cv::Mat luma = luma_plane(src);
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);

  // Summed-area tables of Y and Y² with a zero first row and column.
  const size_t stride = static_cast<size_t>(w) + 1;
  std::vector<uint64_t> s1(stride * (h + 1), 0);
  std::vector<uint64_t> s2(stride * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(y);
    uint64_t r1 = 0, r2 = 0;
    for (int x = 0; x < w; ++x) {
      r1 += row[x];
      r2 += static_cast<uint64_t>(row[x]) * row[x];
      s1[(y + 1) * stride + x + 1] = s1[y * stride + x + 1] + r1;
      s2[(y + 1) * stride + x + 1] = s2[y * stride + x + 1] + r2;
    }
  }

  cv::Mat dst = src.clone();
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const int ya = std::max(y - 2, 0);
      const int yb = std::min(y + 2, h - 1) + 1;
      const uint8_t* ly = luma.ptr<uint8_t>(y);
      const uint8_t* lb = blurred.ptr<uint8_t>(y);
      uint8_t* o = dst.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const int xa = std::max(x - 2, 0);
        const int xb = std::min(x + 2, w - 1) + 1;
        const auto box = [&](const std::vector<uint64_t>& s) {
          return s[yb * stride + xb] + s[ya * stride + xa] - s[ya * stride + xb] - s[yb * stride + xa];
        };
        const double k = static_cast<double>((xb - xa) * (yb - ya));
        const double mean = static_cast<double>(box(s1)) / k;
        const float var = static_cast<float>(static_cast<double>(box(s2)) / k - mean * mean);
        const float t = std::clamp((var - 100.0f) / 1900.0f, 0.0f, 1.0f);
        // With t = 0, Y' = Y and the ratio is 1: the pixel keeps its colour exactly, except a
        // pixel of luma 0, which becomes the grey of its new luma.
        if (t == 0.0f && ly[x] != 0) continue;
        const float yv = ly[x];
        const uint8_t y_new = round_u8(yv + (yv - static_cast<float>(lb[x])) * t * amount);
        recolour_to_luma(o + 3 * x, ly[x], y_new);
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
