/*
 * Measures whether edges crowd along one side of a mask, and turns an image so that a chosen side
 * lies at the bottom. The two functions share no state and do not call each other.
 */
#include "preprocess/geometry/primitives.h"

#include <algorithm>

#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

std::optional<cv::Mat> rotate_upright(const cv::Mat& image, Side side) {
  cv::RotateFlags flag;
  switch (side) {
    case Side::Top:
      flag = cv::ROTATE_180;
      break;
    case Side::Left:
      flag = cv::ROTATE_90_COUNTERCLOCKWISE;
      break;
    case Side::Right:
      flag = cv::ROTATE_90_CLOCKWISE;
      break;
    case Side::Bottom:
    case Side::None:
    default:
      return std::nullopt;
  }
  cv::Mat out;
  cv::rotate(to_color8(image), out, flag);
  return out;
}

bool side_strip_dense(const cv::Mat& mask, Side side) {
  const int W = mask.cols;
  const int H = mask.rows;
  if (H < 80 || W < 50) return false;
  const bool rows = side == Side::Top || side == Side::Bottom;
  const int L = rows ? H : W;
  const int o = static_cast<int>(0.18f * static_cast<float>(L));
  const int i = static_cast<int>(0.12f * static_cast<float>(L));
  if (o == 0 || i == 0) return false;
  const int other = rows ? W : H;

  // [begin, end) ranges along the side's axis, clipped to the mask.
  int ob, oe, ib, ie;
  // Ranges count from the mask's start, so Bottom and Right mirror Top and Left: with L = 200, o
  // is 36 and i is 24, and Bottom takes [164, 200) as outer and [140, 164) as inner.
  if (side == Side::Top || side == Side::Left) {
    ob = 0, oe = o, ib = o, ie = o + i;
  } else {
    ob = L - o, oe = L, ib = L - o - i, ie = L - o;
  }
  const auto count = [&](int b, int e) {
    b = std::clamp(b, 0, L);
    e = std::clamp(e, 0, L);
    if (e <= b) return 0;
    const cv::Rect r = rows ? cv::Rect(0, b, W, e - b) : cv::Rect(b, 0, e - b, H);
    return cv::countNonZero(mask(r));
  };
  // Dividing by area makes strips of unequal depth comparable. With no edges in the inner strip,
  // the 0.06 floor alone decides.
  const double outer = static_cast<double>(count(ob, oe)) / (static_cast<double>(o) * other);
  const double inner = static_cast<double>(count(ib, ie)) / (static_cast<double>(i) * other);
  return outer > 0.06 && outer > 1.8 * inner;
}

}  // namespace vxr_core::preprocess
