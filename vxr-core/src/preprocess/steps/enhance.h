// Photometric stages of the enhancement chain (the luma equalisation is in equalize_luma.h).
// The driver runs them in this order, each under its gate: smooth_bilateral_step
// (options.bilateral), correct_illumination_step (options.illumination), equalize_luma_step
// (clahe_clip > 0), sharpen_adaptive_step (sharpen_amount > 0), compress_highlights_step
// (options.highlight and highlight_lo < highlight_hi).
#pragma once

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// Each stage takes the working image over and answers the new working image; none fails; all are
// thread-safe. They print nothing.
cv::Mat smooth_bilateral_step(cv::Mat image, const PreprocessOptions& options);
cv::Mat correct_illumination_step(cv::Mat image, const PreprocessOptions& options);
cv::Mat sharpen_adaptive_step(cv::Mat image, const PreprocessOptions& options);
cv::Mat compress_highlights_step(cv::Mat image, const PreprocessOptions& options);

}  // namespace vxr_core::preprocess
