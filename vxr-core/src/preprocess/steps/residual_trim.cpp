#include "preprocess/steps/residual_trim.h"

namespace vxr_core::preprocess {

// Pass-through until the residual trim lands.
cv::Mat residual_trim_step(cv::Mat image) { return image; }

}  // namespace vxr_core::preprocess
