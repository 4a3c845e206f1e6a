// The enhancement chain: bilateral smoothing, illumination correction, luma equalisation,
// adaptive sharpening and highlight compression, each under its own gate.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// The settings the chain reads; the defaults are the values every recognition run passes.
struct EnhanceSettings {
  bool bilateral = true;
  uint8_t bilateral_radius = 2;
  float bilateral_sigma_spatial = 3.0f;
  float bilateral_sigma_color = 7.0f;
  bool illumination = true;
  double clahe_clip = 2.0;  // ≤ 0 switches the equalisation off
  uint64_t clahe_tiles = 8;
  float sharpen_amount = 1.5f;  // ≤ 0 switches the sharpening off
  float sharpen_sigma = 1.0f;
  bool highlight = true;
  uint8_t highlight_lo = 220;
  uint8_t highlight_hi = 240;
};

// Wall time of each stage of one enhance() call, in milliseconds (0 for a stage that did not run).
struct EnhanceTimings {
  double bilateral_ms = 0;
  double illumination_ms = 0;
  double clahe_ms = 0;
  double sharpen_ms = 0;
  double highlight_ms = 0;
};

// Runs the stages in order, each only when its gate holds; a stage that runs leaves 8-bit BGR,
// a chain where nothing runs returns the image unchanged. `timings`, when given, receives the
// time of each stage. Pure function, thread-safe; never fails.
cv::Mat enhance(const cv::Mat& image, const EnhanceSettings& settings, EnhanceTimings* timings = nullptr);

}  // namespace vxr_core::preprocess
