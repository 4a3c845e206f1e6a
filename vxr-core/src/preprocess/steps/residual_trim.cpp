/*
 * Runs trim_residual with the calling thread's face finder as the source of its face guard.
 */
#include "preprocess/steps/residual_trim.h"

#include "preprocess/residual.h"
#include "preprocess/steps/detector_inputs.h"

namespace vxr_core::preprocess {

cv::Mat residual_trim_step(cv::Mat image) { return trim_residual(image, thread_face_finder()); }

}  // namespace vxr_core::preprocess
