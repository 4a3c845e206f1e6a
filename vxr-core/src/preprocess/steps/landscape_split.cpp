#include "preprocess/steps/landscape_split.h"

namespace vxr_core::preprocess {

// Pass-through until the page split lands.
cv::Mat landscape_split_step(cv::Mat image) { return image; }

}  // namespace vxr_core::preprocess
