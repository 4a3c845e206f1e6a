/*
 * Scores how well the edges of a mask gather into rows along a given angle. The mask is reduced to
 * a list of set pixels, which are projected onto the axis across those rows and counted in bins;
 * the variance of the counts is the score. Passing a mask lists its pixels again on each call, so
 * a search over several angles should list them once and reuse the result.
 */
#include "preprocess/geometry/projection.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// Saturating float → signed 32-bit conversion after rounding half away from zero.
int32_t round_to_i32(float v) { return sat_i32(static_cast<double>(std::round(v))); }

}  // namespace

EdgePixels edge_pixels(const cv::Mat& mask) {
  CV_Assert(mask.empty() || mask.type() == CV_8UC1);
  EdgePixels edges;
  edges.width = mask.cols;
  edges.height = mask.rows;
  for (int y = 0; y < mask.rows; ++y) {
    const uint8_t* row = mask.ptr<uint8_t>(y);
    for (int x = 0; x < mask.cols; ++x) {
      if (row[x] != 0) edges.at.emplace_back(x, y);
    }
  }
  return edges;
}

double projection_score(const cv::Mat& mask, float angle_deg) { return projection_score(edge_pixels(mask), angle_deg); }

double projection_score(const EdgePixels& edges, float angle_deg) {
  const int w = edges.width;
  const int h = edges.height;
  if (w == 0 || h == 0) return 0.0;
  const float theta = angle_deg * 3.1415927f / 180.0f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  const uint32_t n = sat_u32(std::ceil(std::fabs(c) * static_cast<float>(h) + std::fabs(s) * static_cast<float>(w)));
  if (n == 0) return 0.0;
  std::vector<uint64_t> bins(n, 0);
  const float half_w = static_cast<float>(w) / 2.0f;
  const float half_h = static_cast<float>(h) / 2.0f;
  const float half_n = static_cast<float>(n) / 2.0f;
  for (const cv::Point& e : edges.at) {
    const float ty = (static_cast<float>(e.y) - half_h) * c;
    // On a line falling to the right by angle_deg, y·c and x·s grow together, so its pixels share
    // a bin. Adding half_n moves the image centre to the middle: at 0° with h = 100, row 30 lands
    // in bin 30 - 50 + 50 = 30. Pixels rounding outside the bins are dropped.
    const int32_t p = round_to_i32(ty - (static_cast<float>(e.x) - half_w) * s + half_n);
    if (p >= 0 && static_cast<uint32_t>(p) < n) ++bins[static_cast<uint32_t>(p)];
  }
  double sum = 0.0;
  for (const uint64_t b : bins) sum += static_cast<double>(b);
  const double mean = sum / static_cast<double>(n);
  double var = 0.0;
  for (const uint64_t b : bins) {
    const double d = static_cast<double>(b) - mean;
    var += d * d;
  }
  return var / static_cast<double>(n);
}

}  // namespace vxr_core::preprocess
