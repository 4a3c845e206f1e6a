#include "preprocess/steps/enhance.h"

namespace vxr_core::preprocess {

// Pass-throughs until the enhancement chain lands.
cv::Mat smooth_bilateral_step(cv::Mat image, const PreprocessOptions& /*options*/) { return image; }
cv::Mat correct_illumination_step(cv::Mat image, const PreprocessOptions& /*options*/) { return image; }
cv::Mat sharpen_adaptive_step(cv::Mat image, const PreprocessOptions& /*options*/) { return image; }
cv::Mat compress_highlights_step(cv::Mat image, const PreprocessOptions& /*options*/) { return image; }

}  // namespace vxr_core::preprocess
