#include "preprocess/doc_features/morphology.h"

#include <cstdio>
#include <cstdlib>

namespace vxr_core::preprocess {

cv::Mat rect_mask(int w, int h) {
  if (!(w >= 1 && h >= 1 && w < 128 && h < 128)) {
    std::fputs("assertion failed: w >= 1 && h >= 1 && w < 128 && h < 128\n", stderr);
    std::abort();
  }
  return cv::Mat(h, w, CV_8UC1, cv::Scalar(1));
}

}  // namespace vxr_core::preprocess
