/*
 * Passes one image through up to five optional stages in a fixed order, each stage's output
 * becoming the next one's input. The timed lambdas capture img by reference and finish before the
 * assignment, so each reads the previous result. With no gate open, the returned Mat shares the
 * caller's pixels.
 */
#include "preprocess/ops/enhance.h"

#include <chrono>

#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/clahe.h"
#include "preprocess/ops/highlight.h"
#include "preprocess/ops/illumination.h"
#include "preprocess/ops/unsharp.h"

namespace vxr_core::preprocess {

namespace {

template <class F>
cv::Mat timed(double* slot, F&& stage) {
  const auto start = std::chrono::steady_clock::now();
  cv::Mat out = stage();
  if (slot != nullptr) {
    *slot = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return out;
}

}  // namespace

cv::Mat enhance(const cv::Mat& image, const EnhanceSettings& s, EnhanceTimings* timings) {
  EnhanceTimings local;
  EnhanceTimings& t = timings != nullptr ? *timings : local;
  // Cleared first, so a reused timings object keeps no times from an earlier call for stages
  // skipped now.
  t = EnhanceTimings{};
  cv::Mat img = image;
  if (s.bilateral) {
    img = timed(&t.bilateral_ms, [&] {
      return smooth_bilateral(img, s.bilateral_radius, s.bilateral_sigma_spatial, s.bilateral_sigma_color);
    });
  }
  if (s.illumination) img = timed(&t.illumination_ms, [&] { return correct_illumination(img); });
  if (s.clahe_clip > 0.0) img = timed(&t.clahe_ms, [&] { return equalize_luma(img, s.clahe_clip, s.clahe_tiles); });
  if (s.sharpen_amount > 0.0f) {
    img = timed(&t.sharpen_ms, [&] { return sharpen_adaptive(img, s.sharpen_amount, s.sharpen_sigma); });
  }
  // An empty or inverted range skips the stage here, which also leaves its time at 0.
  if (s.highlight && s.highlight_lo < s.highlight_hi) {
    img = timed(&t.highlight_ms, [&] { return compress_highlights(img, s.highlight_lo, s.highlight_hi); });
  }
  return img;
}

}  // namespace vxr_core::preprocess
