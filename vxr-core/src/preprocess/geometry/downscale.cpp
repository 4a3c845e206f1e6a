/*
 * Computes a target size that respects a side limit and resamples to it only when needed. One
 * entry point also carries a row position into the new scale; the other can round the sides to a
 * multiple. Both convert to 8 bits only on the resizing path, so an image that already fits keeps
 * its depth.
 */
#include "preprocess/geometry/downscale.h"

#include <algorithm>
#include <cmath>

#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"
#include "preprocess/ops/resample.h"

namespace vxr_core::preprocess {

namespace {

// The resampler takes 8-bit images of 1 to 4 channels, which to_depth8 always yields.
cv::Mat lanczos_to(const cv::Mat& image, int w, int h) {
  return resample(to_depth8(image), w, h, ResampleFilter::Lanczos3);
}

// A value above INT32_MAX would turn negative in a plain cast to int.
int clamp_side(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); }

}  // namespace

Downscaled downscale_to_fit(const cv::Mat& image, std::optional<uint32_t> mrz_bottom, uint32_t max_side) {
  const uint32_t w = static_cast<uint32_t>(image.cols);
  const uint32_t h = static_cast<uint32_t>(image.rows);
  const uint32_t l = std::max(w, h);
  if (image.empty() || l <= max_side) return {image, mrz_bottom};
  const float s = static_cast<float>(max_side) / static_cast<float>(l);
  const uint32_t nw = std::max<uint32_t>(round_u32(static_cast<float>(w) * s), 1);
  const uint32_t nh = std::max<uint32_t>(round_u32(static_cast<float>(h) * s), 1);
  Downscaled out;
  out.image = lanczos_to(image, clamp_side(nw), clamp_side(nh));
  if (mrz_bottom) {
    // Uses the rounded height rather than `s`, so the row matches the real output. For 4000 × 3000
    // and max_side 2000 the result is 2000 × 1500, and row 2800 becomes 1400.
    const float ratio = static_cast<float>(nh) / static_cast<float>(h);
    out.mrz_bottom = round_u32(static_cast<float>(*mrz_bottom) * ratio);
  }
  return out;
}

cv::Size final_step_size(int w, int h, uint32_t max_side, uint32_t size_multiple) {
  uint64_t w1 = static_cast<uint64_t>(w);
  uint64_t h1 = static_cast<uint64_t>(h);
  const int longer = std::max(w, h);
  if (longer > 0 && static_cast<uint64_t>(longer) > max_side) {
    const double f = static_cast<double>(max_side) / static_cast<double>(longer);
    w1 = sat_u32(static_cast<double>(w) * f);
    h1 = sat_u32(static_cast<double>(h) * f);
  }
  if (size_multiple > 0) {
    const uint64_t m = size_multiple;
    // Adding half a multiple and dropping the remainder rounds to the nearest one: with m = 28,
    // 1000 becomes 1014, then 1008. A side of 10 would drop to 0 and is raised to 28. Rounding
    // comes after the fit, so a side can end slightly above max_side.
    const auto round_side = [m](uint64_t s) {
      const uint64_t t = s + m / 2;
      return std::max(t - t % m, m);
    };
    w1 = round_side(w1);
    h1 = round_side(h1);
  }
  // A side truncated to 0 by the guard scale (possible only with size_multiple 0) keeps one pixel:
  // an image cannot have an empty side.
  w1 = std::clamp<uint64_t>(w1, 1, 0x7FFFFFFF);
  h1 = std::clamp<uint64_t>(h1, 1, 0x7FFFFFFF);
  return {static_cast<int>(w1), static_cast<int>(h1)};
}

cv::Mat resize_final(const cv::Mat& image, uint32_t max_side, uint32_t multiple) {
  if (image.empty()) return image;
  const cv::Size size = final_step_size(image.cols, image.rows, max_side, multiple);
  // An equal size skips the resampling, which would otherwise filter the pixels for no change in
  // size.
  if (size == image.size()) return image;
  return lanczos_to(image, size.width, size.height);
}

}  // namespace vxr_core::preprocess
