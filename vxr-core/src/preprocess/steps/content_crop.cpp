/*
 * Forwards the working image to content_crop and returns its answer as is.
 */
#include "preprocess/steps/content_crop.h"

#include "preprocess/geometry/content_crop.h"

namespace vxr_core::preprocess {

cv::Mat content_crop_step(cv::Mat image) { return content_crop(image); }

}  // namespace vxr_core::preprocess
