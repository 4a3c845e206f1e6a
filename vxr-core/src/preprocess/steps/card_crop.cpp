/*
 * Reduces the document class to a yes-or-no flag and hands crop_card the calling thread's face
 * finder.
 */
#include "preprocess/steps/card_crop.h"

#include "preprocess/geometry/card_crop.h"
#include "preprocess/steps/detector_inputs.h"

namespace vxr_core::preprocess {

cv::Mat card_crop_step(cv::Mat image, DocClass doc_class) {
  return crop_card(image, doc_class == DocClass::TaibaoZheng, thread_face_finder());
}

}  // namespace vxr_core::preprocess
