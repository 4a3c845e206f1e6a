#include "preprocess/steps/content_crop.h"

namespace vxr_core::preprocess {

// Pass-through until the content crop lands.
cv::Mat content_crop_step(cv::Mat image) { return image; }

}  // namespace vxr_core::preprocess
