/*
 * Builds a mask of ones, checking both sides first; cv::Mat takes rows before columns, so h leads.
 */
#include "preprocess/doc_features/morphology.h"

#include "common/assert.h"

namespace vxr_core::preprocess {

cv::Mat rect_mask(int w, int h) {
  VXR_ASSERT(w >= 1 && h >= 1 && w < 128 && h < 128, "rectangle mask sides within 1..127");
  return cv::Mat(h, w, CV_8UC1, cv::Scalar(1));
}

}  // namespace vxr_core::preprocess
