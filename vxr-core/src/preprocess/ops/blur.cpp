#include "preprocess/ops/blur.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vxr_core::preprocess {

cv::Mat gaussian_blur_u8(const cv::Mat& plane, double sigma) {
  CV_Assert(plane.empty() || plane.type() == CV_8UC1);
  if (plane.empty()) return {};
  cv::Mat out;
  const int k = static_cast<int>(sigma / 8.0);
  if (sigma <= 16.0 || k < 2) {
    cv::GaussianBlur(plane, out, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
    return out;
  }
  // Mirror the border at full resolution first (out to where the kernel reaches), so the
  // reduced copy sees the same border as the direct blur; the padded size is a multiple of k,
  // which makes the reduction an exact k × k box average.
  const int reach = static_cast<int>(std::ceil(4.0 * sigma));
  const int pad = (reach + k - 1) / k * k;
  const int pad_right = pad + (k - plane.cols % k) % k;
  const int pad_bottom = pad + (k - plane.rows % k) % k;
  cv::Mat padded;
  cv::copyMakeBorder(plane, padded, pad, pad_bottom, pad, pad_right, cv::BORDER_REFLECT_101);
  cv::Mat f;
  padded.convertTo(f, CV_32F);
  cv::Mat small;
  cv::resize(f, small, cv::Size(padded.cols / k, padded.rows / k), 0, 0, cv::INTER_AREA);
  // The reduction (a box of k) and the bilinear enlargement (a triangle of k) add a variance of
  // about k²/12 + k²/6 source pixels; the small blur leaves that out so the total stays σ².
  const double extra = static_cast<double>(k) * k * 0.25;
  const double small_sigma = std::sqrt(std::max(sigma * sigma - extra, 1.0)) / k;
  cv::Mat blurred;
  cv::GaussianBlur(small, blurred, cv::Size(0, 0), small_sigma, small_sigma, cv::BORDER_REFLECT_101);
  cv::Mat big;
  cv::resize(blurred, big, padded.size(), 0, 0, cv::INTER_LINEAR);
  big(cv::Rect(pad, pad, plane.cols, plane.rows)).convertTo(out, CV_8U);  // rounds and saturates
  return out;
}

}  // namespace vxr_core::preprocess
