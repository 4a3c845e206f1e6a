/*
 * Passes deskew the image with just the scale and the angle limit out of the options.
 */
#include "preprocess/steps/deskew.h"

#include "preprocess/deskew.h"

namespace vxr_core::preprocess {

cv::Mat deskew_step(cv::Mat image, const PreprocessOptions& options) {
  return deskew(image, options.deskew_scale, options.deskew_max_angle);
}

}  // namespace vxr_core::preprocess
