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

  cv::Mat dst = src.clone();
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    // Sums of Y and Y² over the 5 × 5 window around each pixel (clipped at the image's edges):
    // the sums down each column of the window's rows, then across the window's columns. The
    // sums are whole numbers (at most 25 × 255²), so they are exact whichever way they are added.
    std::vector<uint32_t> column_y(static_cast<size_t>(w)), column_y2(static_cast<size_t>(w));
    for (int y = range.start; y < range.end; ++y) {
      const int ya = std::max(y - 2, 0);
      const int yb = std::min(y + 2, h - 1) + 1;
      std::fill(column_y.begin(), column_y.end(), 0u);
      std::fill(column_y2.begin(), column_y2.end(), 0u);
      for (int r = ya; r < yb; ++r) {
        const uint8_t* row = luma.ptr<uint8_t>(r);
        for (int x = 0; x < w; ++x) {
          column_y[x] += row[x];
          column_y2[x] += static_cast<uint32_t>(row[x]) * row[x];
        }
      }
      const uint8_t* ly = luma.ptr<uint8_t>(y);
      const uint8_t* lb = blurred.ptr<uint8_t>(y);
      uint8_t* o = dst.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const int xa = std::max(x - 2, 0);
        const int xb = std::min(x + 2, w - 1) + 1;
        uint64_t sum_y = 0, sum_y2 = 0;
        for (int i = xa; i < xb; ++i) {
          sum_y += column_y[i];
          sum_y2 += column_y2[i];
        }
        const double k = static_cast<double>((xb - xa) * (yb - ya));
        const double mean = static_cast<double>(sum_y) / k;
        const float var = static_cast<float>(static_cast<double>(sum_y2) / k - mean * mean);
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
