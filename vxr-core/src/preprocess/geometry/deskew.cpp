#include "preprocess/geometry/deskew.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/projection.h"
#include "preprocess/ops/lanes.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"
#include "preprocess/ops/resample.h"

namespace vxr_core::preprocess {

namespace {

// The edge mask is made on a copy of at least MIN_WORK_SIDE pixels per side, blurred with
// BLUR_SIGMA, with Canny thresholds CANNY_LOW and CANNY_HIGH.
constexpr float MIN_WORK_SIDE = 300.0f;
constexpr double BLUR_SIGMA = 1.5;
constexpr double CANNY_LOW = 50;
constexpr double CANNY_HIGH = 150;
// The search: whole degrees in steps of COARSE_STEP, then every degree within MEDIUM_RANGE of
// the best, then tenths (FINE_STEPS_PER_DEGREE) within FINE_RANGE of the best.
constexpr int COARSE_STEP = 5;
constexpr int MEDIUM_RANGE = 10;
constexpr float FINE_RANGE = 2.0f;
constexpr float FINE_STEPS_PER_DEGREE = 10.0f;
// A turn is made when the score gains at least MIN_SCORE_GAIN over level and the angle is at
// least MIN_ANGLE degrees.
constexpr double MIN_SCORE_GAIN = 0.05;
constexpr float MIN_ANGLE = 0.3f;

// Keeps the best angle; a trial wins only with a strictly greater score.
void try_angle(const EdgePixels& edges, float angle, SkewEstimate& best) {
  const double score = projection_score(edges, angle);
  if (score > best.score) {
    best.score = score;
    best.angle = angle;
  }
}

}  // namespace

cv::Mat deskew_edge_mask(const cv::Mat& image, float scale) {
  if (image.empty()) return cv::Mat(0, 0, CV_8UC1);
  const int w = image.cols;
  const int h = image.rows;
  const uint32_t bw = sat_u32(std::max(static_cast<float>(w) * scale, MIN_WORK_SIDE));
  const uint32_t bh = sat_u32(std::max(static_cast<float>(h) * scale, MIN_WORK_SIDE));
  cv::Mat copy = to_depth8(image);
  if (bw != static_cast<uint32_t>(w) || bh != static_cast<uint32_t>(h)) {
    const double f = std::min(static_cast<double>(bw) / w, static_cast<double>(bh) / h);
    const int nw = std::max(1, static_cast<int>(std::min(std::round(w * f), 1e9)));
    const int nh = std::max(1, static_cast<int>(std::min(std::round(h * f), 1e9)));
    copy = resample(copy, nw, nh, ResampleFilter::Triangle);
  }
  cv::Mat luma = to_luma8(copy);
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), BLUR_SIGMA, BLUR_SIGMA, cv::BORDER_REFLECT_101);
  cv::Mat edges;
  cv::Canny(blurred, edges, CANNY_LOW, CANNY_HIGH);
  return edges;
}

SkewEstimate estimate_skew(const cv::Mat& mask, float max_angle) {
  SkewEstimate best;
  const EdgePixels edges = edge_pixels(mask);
  best.base_score = projection_score(edges, 0.0f);
  best.score = best.base_score;
  best.angle = 0.0f;
  const int m = static_cast<int>(max_angle);
  for (int a = -m; a <= m; a += COARSE_STEP) try_angle(edges, static_cast<float>(a), best);
  const int b = static_cast<int>(best.angle);
  for (int a = std::max(b - MEDIUM_RANGE, -m); a <= std::min(b + MEDIUM_RANGE, m); ++a)
    try_angle(edges, static_cast<float>(a), best);
  const int k0 = static_cast<int>((best.angle - FINE_RANGE) * FINE_STEPS_PER_DEGREE);
  const int k1 = static_cast<int>((best.angle + FINE_RANGE) * FINE_STEPS_PER_DEGREE);
  for (int k = k0; k <= k1; ++k) {
    const float a = static_cast<float>(k) / FINE_STEPS_PER_DEGREE;
    if (std::fabs(a) > max_angle) continue;
    try_angle(edges, a, best);
  }
  return best;
}

bool skew_accepted(const SkewEstimate& e) {
  if (e.base_score > 0.0 && (e.score - e.base_score) / e.base_score < MIN_SCORE_GAIN) return false;
  return !(std::fabs(e.angle) < MIN_ANGLE);
}

cv::Mat rotate_onto_white(const cv::Mat& image, float angle_deg) {
  const cv::Mat src = to_color8(image);
  const int w = src.cols;
  const int h = src.rows;
  const float theta = angle_deg * -0.017453292f;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  const uint32_t cw = sat_u32(std::ceil(std::fabs(c) * static_cast<float>(w) + std::fabs(s) * static_cast<float>(h)));
  const uint32_t ch = sat_u32(std::ceil(std::fabs(s) * static_cast<float>(w) + std::fabs(c) * static_cast<float>(h)));
  cv::Mat dst(static_cast<int>(ch), static_cast<int>(cw), CV_8UC3);
  const float sx = static_cast<float>(w) / 2.0f;
  const float sy = static_cast<float>(h) / 2.0f;
  const float dx0 = static_cast<float>(cw) / 2.0f;
  const float dy0 = static_cast<float>(ch) / 2.0f;
  // The output is made in tiles of BAND_ROWS × BLOCK_COLS pixels. The source pixels one output
  // row reads lie along a slanted line that crosses hundreds of source rows; a tile's pixels read
  // a small parallelogram of the source that stays in the cache while the tile is made, where
  // whole output rows would fetch every source line from memory again.
  constexpr int BAND_ROWS = 32;
  constexpr int BLOCK_COLS = 128;
  const int bands = (dst.rows + BAND_ROWS - 1) / BAND_ROWS;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    for (int band = range.start; band < range.end; ++band) {
      const int y_begin = band * BAND_ROWS;
      const int y_end = std::min(dst.rows, y_begin + BAND_ROWS);
      for (int x_begin = 0; x_begin < dst.cols; x_begin += BLOCK_COLS) {
        const int x_end = std::min(dst.cols, x_begin + BLOCK_COLS);
        for (int y = y_begin; y < y_end; ++y) {
          uint8_t* out = dst.ptr<uint8_t>(y);
          const float dy = static_cast<float>(y) - dy0;
          for (int x = x_begin; x < x_end; ++x) {
            const float dx = static_cast<float>(x) - dx0;
            // Inverse of the rotation [[c, −s], [s, c]] is its transpose.
            const float u = c * dx + s * dy + sx;
            const float v = -s * dx + c * dy + sy;
            const float fu = std::floor(u);
            const float fv = std::floor(v);
            uint8_t* px = out + 3 * x;
            if (!(fu >= 0.0f) || !(fv >= 0.0f) || fu + 1.0f >= static_cast<float>(w) ||
                fv + 1.0f >= static_cast<float>(h)) {
              px[0] = px[1] = px[2] = 255;
              continue;
            }
            const int x0 = static_cast<int>(fu);
            const int y0 = static_cast<int>(fv);
            const float ax = u - fu;
            const float ay = v - fv;
            const uint8_t* r0 = src.ptr<uint8_t>(y0) + 3 * x0;
            const uint8_t* r1 = src.ptr<uint8_t>(y0 + 1) + 3 * x0;
            // The three channels in the lanes of one vector: per channel, the blends along the
            // top and bottom rows, each truncated, then the blend between them.
            const Float4 along = splat(ax);
            const Float4 top = to_float4(blend_trunc4(pixel3(r0), pixel3(r0 + 3), along));
            const Float4 bottom = to_float4(blend_trunc4(pixel3(r1), pixel3(r1 + 3), along));
            const Int4 value = blend_trunc4(top, bottom, splat(ay));
            px[0] = static_cast<uint8_t>(value[0]);
            px[1] = static_cast<uint8_t>(value[1]);
            px[2] = static_cast<uint8_t>(value[2]);
          }
        }
      }
    }
  });
  return dst;
}

cv::Mat deskew(const cv::Mat& image, float deskew_scale, float deskew_max_angle) {
  if (image.empty()) return image;
  SkewEstimate est;
  {
    const cv::Mat mask = deskew_edge_mask(image, deskew_scale);
    est = estimate_skew(mask, deskew_max_angle);
  }
  if (!skew_accepted(est)) return image;
  return rotate_onto_white(image, est.angle);
}

}  // namespace vxr_core::preprocess
