// Rectangular structuring elements for the grey-level morphology of the document cues.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// A structuring element of w × h points, all set, origin (w / 2, h / 2). The element is returned
// as a CV_8UC1 mask; its origin is OpenCV's default anchor (-1, -1), which is that same point.
// Sizes outside 1 … 127 are a programming error: the program stops with
// "assertion failed: w >= 1 && h >= 1 && w < 128 && h < 128".
cv::Mat rect_mask(int w, int h);

}  // namespace vxr_core::preprocess
