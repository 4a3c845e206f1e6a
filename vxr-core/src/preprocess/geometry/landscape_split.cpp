#include "preprocess/geometry/landscape_split.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// Edge pixels of the mask in rows [y0, y1) and columns [x0, x1).
uint64_t count_edges(const cv::Mat& mask, int y0, int y1, int x0, int x1) {
  if (y1 <= y0 || x1 <= x0) return 0;
  return static_cast<uint64_t>(cv::countNonZero(mask(cv::Range(y0, y1), cv::Range(x0, x1))));
}

}  // namespace

cv::Mat split_landscape(const cv::Mat& image) {
  if (image.empty()) return image;
  const int w = image.cols;
  const int h = image.rows;
  if (!(static_cast<float>(w) / static_cast<float>(h) >= 1.85f)) return image;
  const cv::Mat luma = to_luma8(image);
  if (luma.cols < 200 || luma.rows < 50) return image;

  // Brightness profile and its moving average.
  std::vector<uint64_t> col_sum(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) col_sum[x] += row[x];
  }
  std::vector<float> col(w);
  for (int x = 0; x < w; ++x) col[x] = static_cast<float>(col_sum[x]) / static_cast<float>(h);
  const int k = std::max(w / 50, 3) / 2;
  std::vector<float> smooth(w);
  for (int x = 0; x < w; ++x) {
    const int a = std::max(x - k, 0);
    const int b = std::min(x + k + 1, w);
    float s = 0.0f;
    for (int i = a; i < b; ++i) s += col[i];
    smooth[x] = s / static_cast<float>(b - a);
  }

  // A bright spread with a darker gutter in the middle band.
  const int lo = static_cast<int>(static_cast<int64_t>(w) * 35 / 100);
  const int hi = static_cast<int>(static_cast<int64_t>(w) * 65 / 100);
  if (lo >= hi) return image;
  float outer_left = 0.0f;
  for (int x = 0; x < lo; ++x) outer_left += smooth[x];
  float outer_right = 0.0f;
  for (int x = hi; x < w; ++x) outer_right += smooth[x];
  const float outer = (outer_left + outer_right) / static_cast<float>(std::max(lo + w - hi, 1));
  const float band_min = *std::min_element(smooth.begin() + lo, smooth.begin() + hi);
  if (!(outer > 100.0f && band_min < 0.85f * outer)) return image;

  // Edge profile: the gutter is the column range with the fewest edges.
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), 2.0, 2.0, cv::BORDER_REFLECT_101);
  cv::Mat mask;
  cv::Canny(blurred, mask, 40, 120);
  std::vector<uint64_t> cnt(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) cnt[x] += row[x] != 0 ? 1 : 0;
  }
  const int k2 = std::max(w / 20, 3) / 2;
  std::vector<uint64_t> sc(w);
  for (int x = 0; x < w; ++x) {
    const int a = std::max(x - k2, 0);
    const int b = std::min(x + k2 + 1, w);
    uint64_t s = 0;
    for (int i = a; i < b; ++i) s += cnt[i];
    sc[x] = s / static_cast<uint64_t>(b - a);
  }
  const int lo2 = static_cast<int>(static_cast<float>(w) * 0.35f);
  const int hi2 = static_cast<int>(static_cast<float>(w) * 0.65f);
  if (lo2 >= hi2 || hi2 > w) return image;
  const int cut = static_cast<int>(std::min_element(sc.begin() + lo2, sc.begin() + hi2) - sc.begin());

  // Lower-band edge densities of the two pages.
  const int y0 = static_cast<int>(static_cast<float>(h) * 0.7f);
  double dl = 0.0;
  double dr = 0.0;
  if (y0 < h && cut > 0) {
    dl = static_cast<double>(count_edges(mask, y0, h, 0, cut)) /
         (static_cast<double>(h - y0) * static_cast<double>(cut));
  }
  if (y0 < h && cut < w) {
    dr = static_cast<double>(count_edges(mask, y0, h, cut, w)) /
         (static_cast<double>(h - y0) * static_cast<double>(w - cut));
  }
  const int m = static_cast<int>(static_cast<float>(w) * 0.02f);
  if (dr > dl) {
    if (dr / std::max(dl, 1e-8) < 1.6) return image;
    const int x0 = std::max(cut - m, 0);
    return image(cv::Range::all(), cv::Range(x0, w)).clone();
  }
  if (dl / std::max(dr, 1e-8) < 1.6) return image;
  const int x1 = std::min(cut + m, w);
  if (x1 <= 0) return image;
  return image(cv::Range::all(), cv::Range(0, x1)).clone();
}

}  // namespace vxr_core::preprocess
