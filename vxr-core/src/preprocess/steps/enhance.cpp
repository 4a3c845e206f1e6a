/*
 * Gives the photometric operations one shared signature, picking from the options the values each
 * one needs. The image is all that passes from stage to stage. No gate is checked here, so a stage
 * that is called runs even when its option is off.
 */
#include "preprocess/steps/enhance.h"

#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/highlight.h"
#include "preprocess/ops/illumination.h"
#include "preprocess/ops/unsharp.h"

namespace vxr_core::preprocess {

cv::Mat smooth_bilateral_step(cv::Mat image, const PreprocessOptions& options) {
  return smooth_bilateral(image, options.bilateral_radius, options.bilateral_sigma_spatial,
                          options.bilateral_sigma_color);
}

// The options are accepted only to match the other stages; nothing in them tunes this one.
cv::Mat correct_illumination_step(cv::Mat image, const PreprocessOptions& /*options*/) {
  return correct_illumination(image);
}

cv::Mat sharpen_adaptive_step(cv::Mat image, const PreprocessOptions& options) {
  return sharpen_adaptive(image, options.sharpen_amount, options.sharpen_sigma);
}

cv::Mat compress_highlights_step(cv::Mat image, const PreprocessOptions& options) {
  return compress_highlights(image, options.highlight_lo, options.highlight_hi);
}

}  // namespace vxr_core::preprocess
