// Geometric primitives of the orientation sub-step: quarter turns that bring a side to the bottom
// and the dense-edge-strip test.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// Converts to 8-bit colour and turns the image so that `side` becomes the bottom edge: Bottom →
// none (no change), Top → half turn, Left → quarter turn counter-clockwise, Right → quarter turn
// clockwise. Pixel copies only. Side::None is a programming error (answers none).
std::optional<cv::Mat> rotate_upright(const cv::Mat& image, Side side);

// Whether the outer strip of an edge mask (CV_8UC1, non-zero = edge) along `side` is dense
// (density > 0.06) and denser than 1.8 × the strip just inside it. False for masks below 50 px
// wide or 80 px high. Pure.
bool side_strip_dense(const cv::Mat& mask, Side side);

}  // namespace vxr_core::preprocess
