#include "preprocess/geometry/landscape_split.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// Only spreads at least MIN_ASPECT times as wide as high, of at least MIN_WIDTH × MIN_HEIGHT.
constexpr float MIN_ASPECT = 1.85f;
constexpr int MIN_WIDTH = 200;
constexpr int MIN_HEIGHT = 50;
// Moving averages over w / BRIGHTNESS_WINDOW_DIVISOR (brightness) and w / EDGE_WINDOW_DIVISOR
// (edges) columns, at least MIN_WINDOW.
constexpr int BRIGHTNESS_WINDOW_DIVISOR = 50;
constexpr int EDGE_WINDOW_DIVISOR = 20;
constexpr int MIN_WINDOW = 3;
// The gutter is sought in the middle band, MIDDLE_LOW_PERCENT to MIDDLE_HIGH_PERCENT of the width
// for the brightness test and CUT_LOW to CUT_HIGH for the cut.
constexpr int64_t MIDDLE_LOW_PERCENT = 35;
constexpr int64_t MIDDLE_HIGH_PERCENT = 65;
constexpr float CUT_LOW = 0.35f;
constexpr float CUT_HIGH = 0.65f;
// A bright spread (outer luma above MIN_OUTER_LUMA) with a gutter darker than GUTTER_SHARE of it.
constexpr float MIN_OUTER_LUMA = 100.0f;
constexpr float GUTTER_SHARE = 0.85f;
// Edges: blur and Canny thresholds.
constexpr double BLUR_SIGMA = 2.0;
constexpr double CANNY_LOW = 40;
constexpr double CANNY_HIGH = 120;
// The page kept is the one whose lower band (from LOWER_BAND of the height) is at least
// MIN_DENSITY_RATIO times as dense in edges, with CUT_MARGIN of the width beyond the cut.
constexpr float LOWER_BAND = 0.7f;
constexpr double MIN_DENSITY_RATIO = 1.6;
constexpr float CUT_MARGIN = 0.02f;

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
  if (!(static_cast<float>(w) / static_cast<float>(h) >= MIN_ASPECT)) return image;
  const cv::Mat luma = to_luma8(image);
  if (luma.cols < MIN_WIDTH || luma.rows < MIN_HEIGHT) return image;

  // Brightness profile and its moving average.
  std::vector<uint64_t> col_sum(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) col_sum[x] += row[x];
  }
  std::vector<float> col(w);
  for (int x = 0; x < w; ++x) col[x] = static_cast<float>(col_sum[x]) / static_cast<float>(h);
  const int k = std::max(w / BRIGHTNESS_WINDOW_DIVISOR, MIN_WINDOW) / 2;
  std::vector<float> smooth(w);
  for (int x = 0; x < w; ++x) {
    const int a = std::max(x - k, 0);
    const int b = std::min(x + k + 1, w);
    float s = 0.0f;
    for (int i = a; i < b; ++i) s += col[i];
    smooth[x] = s / static_cast<float>(b - a);
  }

  // A bright spread with a darker gutter in the middle band.
  const int lo = static_cast<int>(static_cast<int64_t>(w) * MIDDLE_LOW_PERCENT / 100);
  const int hi = static_cast<int>(static_cast<int64_t>(w) * MIDDLE_HIGH_PERCENT / 100);
  if (lo >= hi) return image;
  float outer_left = 0.0f;
  for (int x = 0; x < lo; ++x) outer_left += smooth[x];
  float outer_right = 0.0f;
  for (int x = hi; x < w; ++x) outer_right += smooth[x];
  const float outer = (outer_left + outer_right) / static_cast<float>(std::max(lo + w - hi, 1));
  const float band_min = *std::min_element(smooth.begin() + lo, smooth.begin() + hi);
  if (!(outer > MIN_OUTER_LUMA && band_min < GUTTER_SHARE * outer)) return image;

  // Edge profile: the gutter is the column range with the fewest edges.
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), BLUR_SIGMA, BLUR_SIGMA, cv::BORDER_REFLECT_101);
  cv::Mat mask;
  cv::Canny(blurred, mask, CANNY_LOW, CANNY_HIGH);
  std::vector<uint64_t> cnt(w, 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = mask.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) cnt[x] += row[x] != 0 ? 1 : 0;
  }
  const int k2 = std::max(w / EDGE_WINDOW_DIVISOR, MIN_WINDOW) / 2;
  std::vector<uint64_t> sc(w);
  for (int x = 0; x < w; ++x) {
    const int a = std::max(x - k2, 0);
    const int b = std::min(x + k2 + 1, w);
    uint64_t s = 0;
    for (int i = a; i < b; ++i) s += cnt[i];
    sc[x] = s / static_cast<uint64_t>(b - a);
  }
  const int lo2 = static_cast<int>(static_cast<float>(w) * CUT_LOW);
  const int hi2 = static_cast<int>(static_cast<float>(w) * CUT_HIGH);
  if (lo2 >= hi2 || hi2 > w) return image;
  const int cut = static_cast<int>(std::min_element(sc.begin() + lo2, sc.begin() + hi2) - sc.begin());

  // Lower-band edge densities of the two pages.
  const int y0 = static_cast<int>(static_cast<float>(h) * LOWER_BAND);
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
  const int m = static_cast<int>(static_cast<float>(w) * CUT_MARGIN);
  if (dr > dl) {
    if (dr / std::max(dl, 1e-8) < MIN_DENSITY_RATIO) return image;
    const int x0 = std::max(cut - m, 0);
    return image(cv::Range::all(), cv::Range(x0, w)).clone();
  }
  if (dl / std::max(dr, 1e-8) < MIN_DENSITY_RATIO) return image;
  const int x1 = std::min(cut + m, w);
  if (x1 <= 0) return image;
  return image(cv::Range::all(), cv::Range(0, x1)).clone();
}

}  // namespace vxr_core::preprocess
