/*
 * Normalises depth and channel layout, and resizes images for analysis. The colour and luma
 * converters go through to_depth8 and hand matching input on without copying, so a result may
 * share pixels with its argument. The resizes check the layout first; reduced_copy derives a scale
 * and a box, fit_within finds the size that keeps the aspect ratio, and resize_triangle drops to 8
 * bits before resampling.
 */
#include "preprocess/ops/pixels.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "common/assert.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/resample.h"

namespace vxr_core::preprocess {

namespace {

// Stricter than the converters: two-channel and float images, which to_depth8 would let through,
// stop here.
void check_layout(const cv::Mat& image) {
  VXR_ASSERT(!image.empty(), "a resize of an empty image");
  const int ch = image.channels();
  VXR_ASSERT((image.depth() == CV_8U || image.depth() == CV_16U) && (ch == 1 || ch == 3 || ch == 4),
             "1, 3 or 4 channels of 8 or 16 bits");
}

}  // namespace

cv::Mat to_depth8(const cv::Mat& image) {
  if (image.empty() || image.depth() == CV_8U) return image;
  cv::Mat out;
  switch (image.depth()) {
    case CV_16U:
      image.convertTo(out, CV_8U, 1.0 / 257.0);
      break;
    case CV_32F:
    case CV_64F:
      image.convertTo(out, CV_8U, 255.0);
      break;
    default:
      image.convertTo(out, CV_8U);
      break;
  }
  return out;
}

cv::Mat to_luma8(const cv::Mat& image) {
  if (image.empty()) return {};
  const cv::Mat src = to_depth8(image);
  cv::Mat out;
  switch (src.channels()) {
    case 1:
      out = src;
      break;
    case 2:
      cv::extractChannel(src, out, 0);
      break;
    case 3:
      cv::cvtColor(src, out, cv::COLOR_BGR2GRAY);
      break;
    default:
      cv::cvtColor(src, out, cv::COLOR_BGRA2GRAY);
      break;
  }
  return out;
}

cv::Mat to_color8(const cv::Mat& image) {
  if (image.empty()) return {};
  // Depth comes first because cvtColor does not take 64-bit floats.
  const cv::Mat src = to_depth8(image);
  cv::Mat out;
  switch (src.channels()) {
    case 1:
      cv::cvtColor(src, out, cv::COLOR_GRAY2BGR);
      break;
    case 2: {
      cv::Mat grey;
      cv::extractChannel(src, grey, 0);
      cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
      break;
    }
    case 3:
      out = src;
      break;
    default:
      cv::cvtColor(src, out, cv::COLOR_BGRA2BGR);
      break;
  }
  return out;
}

cv::Mat luma_plane(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  cv::Mat y(bgr.size(), CV_8UC1);
  cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
    for (int row = r.start; row < r.end; ++row) {
      const std::uint8_t* p = bgr.ptr<std::uint8_t>(row);
      std::uint8_t* o = y.ptr<std::uint8_t>(row);
      for (int x = 0; x < bgr.cols; ++x) o[x] = rgb_luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
    }
  });
  return y;
}

cv::Mat resize_triangle(const cv::Mat& image, int width, int height) {
  check_layout(image);
  const cv::Mat src = to_depth8(image);
  // resample would clone at equal size; returning here spares that copy.
  if (src.cols == width && src.rows == height) return src;
  return resample(src, width, height, ResampleFilter::Triangle);
}

cv::Size fit_within(int w, int h, int box_w, int box_h) {
  const double ratio = std::min(static_cast<double>(box_w) / w, static_cast<double>(box_h) / h);
  const int nw = static_cast<int>(std::max<std::uint32_t>(round_u32(w * ratio), 1));
  const int nh = static_cast<int>(std::max<std::uint32_t>(round_u32(h * ratio), 1));
  return {nw, nh};
}

cv::Mat reduced_copy(const cv::Mat& image, float limit, float* scale_out) {
  check_layout(image);
  const int w = image.cols;
  const int h = image.rows;
  const float s = std::min(limit / static_cast<float>(std::max(w, h)), 1.0f);
  if (scale_out) *scale_out = s;
  // The floor of 64 applies to the box, not to the result: 4000 × 300 with limit 400 gives s = 0.1
  // and a 400 × 64 box, but the fit is 400 × 30. A 40 × 30 image keeps s = 1, yet its 64 × 64 box
  // enlarges it to 64 × 48.
  const int bw = static_cast<int>(std::max<std::uint32_t>(round_u32(static_cast<float>(w) * s), 64));
  const int bh = static_cast<int>(std::max<std::uint32_t>(round_u32(static_cast<float>(h) * s), 64));
  // The input keeps its depth on this path, so 16-bit stays 16-bit, while the resized path answers
  // 8 bits.
  if (bw == w && bh == h) return image;
  const cv::Size fit = fit_within(w, h, bw, bh);
  return resize_triangle(image, fit.width, fit.height);
}

}  // namespace vxr_core::preprocess
