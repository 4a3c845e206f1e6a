/*
 * Brings images of differing depth and channel count to 8-bit colour, grey or luma. The colour and
 * grey converters go through to_8bit first and then choose by channel count alone, while
 * luma_plane accepts just CV_8UC3. A result can share pixels with the input when no conversion was
 * needed, so writing into it may alter the caller's image.
 */
#include "preprocess/ops/pixel_layout.h"

#include <opencv2/imgproc.hpp>

namespace vxr_core::preprocess {

cv::Mat to_8bit(const cv::Mat& image) {
  if (image.empty() || image.depth() == CV_8U) return image;
  cv::Mat out;
  switch (image.depth()) {
    // Full scale maps to full scale, since 65535 / 257 = 255 exactly; 32768 gives 127.502 and
    // rounds to 128.
    case CV_16U: image.convertTo(out, CV_8U, 1.0 / 257.0); break;
    case CV_32F:
    case CV_64F: image.convertTo(out, CV_8U, 255.0); break;
    default: image.convertTo(out, CV_8U); break;
  }
  return out;
}

cv::Mat to_rgb8(const cv::Mat& image) {
  if (image.empty()) return {};
  const cv::Mat u8 = to_8bit(image);
  cv::Mat out;
  switch (u8.channels()) {
    case 1: cv::cvtColor(u8, out, cv::COLOR_GRAY2BGR); break;
    case 2: {
      cv::Mat grey;
      cv::extractChannel(u8, grey, 0);
      cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
      break;
    }
    case 3: out = u8; break;
    default: cv::cvtColor(u8, out, cv::COLOR_BGRA2BGR); break;
  }
  return out;
}

cv::Mat to_gray8(const cv::Mat& image) {
  if (image.empty()) return {};
  const cv::Mat u8 = to_8bit(image);
  cv::Mat out;
  switch (u8.channels()) {
    case 1: out = u8; break;
    case 2: cv::extractChannel(u8, out, 0); break;
    case 3: cv::cvtColor(u8, out, cv::COLOR_BGR2GRAY); break;
    default: cv::cvtColor(u8, out, cv::COLOR_BGRA2GRAY); break;
  }
  return out;
}

cv::Mat luma_plane(const cv::Mat& bgr) {
  CV_Assert(bgr.type() == CV_8UC3);
  cv::Mat y(bgr.size(), CV_8UC1);
  cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
    for (int row = r.start; row < r.end; ++row) {
      const uint8_t* p = bgr.ptr<uint8_t>(row);
      uint8_t* o = y.ptr<uint8_t>(row);
      // Memory order is B, G, R, so offset 2 supplies red; each row writes its own output, so the
      // ranges need no locking.
      for (int x = 0; x < bgr.cols; ++x) o[x] = rgb_luma(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
    }
  });
  return y;
}

}  // namespace vxr_core::preprocess
