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

int clamp_side(uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, INT32_MAX)); }

}  // namespace

Downscaled downscale_to_fit(const cv::Mat& image, std::optional<uint32_t> mrz_bottom, uint32_t max_side) {
  const uint32_t w = static_cast<uint32_t>(image.cols);
  const uint32_t h = static_cast<uint32_t>(image.rows);
  const uint32_t l = std::max(w, h);
  if (image.empty() || l <= max_side) return {image, mrz_bottom};
  const float s = static_cast<float>(max_side) / static_cast<float>(l);
  const uint32_t nw = std::max<uint32_t>(sat_u32(std::round(static_cast<float>(w) * s)), 1);
  const uint32_t nh = std::max<uint32_t>(sat_u32(std::round(static_cast<float>(h) * s)), 1);
  Downscaled out;
  out.image = lanczos_to(image, clamp_side(nw), clamp_side(nh));
  if (mrz_bottom) {
    const float ratio = static_cast<float>(nh) / static_cast<float>(h);
    out.mrz_bottom = sat_u32(std::round(static_cast<float>(*mrz_bottom) * ratio));
  }
  return out;
}

cv::Size final_size(uint32_t w, uint32_t h, uint32_t max_side, uint32_t multiple) {
  uint64_t w1 = w;
  uint64_t h1 = h;
  const uint32_t l = std::max(w, h);
  if (l > max_side) {
    const double f = static_cast<double>(max_side) / static_cast<double>(l);
    w1 = sat_u32(static_cast<double>(w) * f);
    h1 = sat_u32(static_cast<double>(h) * f);
  }
  if (multiple > 0) {
    const auto round_side = [multiple](uint64_t s) {
      const uint64_t t = s + multiple / 2;
      return std::max<uint64_t>(t - t % multiple, multiple);
    };
    w1 = round_side(w1);
    h1 = round_side(h1);
  }
  return {static_cast<int>(std::min<uint64_t>(w1, INT32_MAX)), static_cast<int>(std::min<uint64_t>(h1, INT32_MAX))};
}

cv::Mat resize_final(const cv::Mat& image, uint32_t max_side, uint32_t multiple) {
  if (image.empty()) return image;
  const cv::Size size = final_size(static_cast<uint32_t>(image.cols), static_cast<uint32_t>(image.rows), max_side, multiple);
  if (size == image.size()) return image;
  return lanczos_to(image, size.width, size.height);
}

}  // namespace vxr_core::preprocess
