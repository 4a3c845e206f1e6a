#include "preprocess/orient.h"

#include <opencv2/imgproc.hpp>

#include "preprocess/doc_features/mrz.h"
#include "preprocess/geometry/primitives.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// The single side whose outer edge strip is dense, or None (no dense side, or two or more).
Side single_dense_side(const cv::Mat& copy) {
  const cv::Size fit = fit_within(copy.cols, copy.rows, 400, 400);
  const cv::Mat luma = to_luma8(resize_triangle(copy, fit.width, fit.height));
  cv::Mat blurred, edges;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::Canny(blurred, edges, 50, 150);
  Side found = Side::None;
  int dense = 0;
  for (Side s : {Side::Top, Side::Bottom, Side::Left, Side::Right}) {
    if (side_strip_dense(edges, s)) {
      found = s;
      ++dense;
    }
  }
  return dense == 1 ? found : Side::None;
}

}  // namespace

cv::Mat orient_document(cv::Mat copy, Side face_side) {
  if (copy.cols < 100 || copy.rows < 100) return copy;

  // The machine-readable zone belongs at the bottom.
  const MrzBand band = locate_mrz_band(copy, 0.06f);
  if (band.found() && band.score >= 0.35f) {
    std::optional<cv::Mat> turned = rotate_upright(copy, band.side);
    return turned ? std::move(*turned) : copy;
  }

  // The portrait: turn the page like the vote copy in which the face stood upright.
  if (face_side != Side::None) {
    cv::Mat out;
    switch (face_side) {
      case Side::Bottom:
        cv::rotate(to_color8(copy), out, cv::ROTATE_180);
        return out;
      case Side::Left:
        cv::rotate(to_color8(copy), out, cv::ROTATE_90_CLOCKWISE);
        return out;
      case Side::Right:
        cv::rotate(to_color8(copy), out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return out;
      default:
        return copy;  // Top: already upright
    }
  }

  // A single edge strip dense with text is treated like the MRZ side.
  const Side dense = single_dense_side(copy);
  if (dense != Side::None) {
    std::optional<cv::Mat> turned = rotate_upright(copy, dense);
    return turned ? std::move(*turned) : copy;
  }
  return copy;
}

}  // namespace vxr_core::preprocess
