#include "preprocess/steps/deskew.h"

namespace vxr_core::preprocess {

// Pass-through until the deskew search lands.
cv::Mat deskew_step(cv::Mat image, const PreprocessOptions& /*options*/) { return image; }

}  // namespace vxr_core::preprocess
