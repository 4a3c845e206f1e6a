// MRZ band locator: finds the machine-readable zone of a passport page, a long thin band of dense,
// evenly spaced characters near one edge, as horizontal text (pass H) or vertical text (pass V).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// The band found by locate_mrz_band. With side == Side::None no band was found and the other
// fields carry no meaning.
struct MrzBand {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float score = 0.0f;  // 0 … 1, higher is better
  Side side = Side::None;
  bool found() const { return side != Side::None; }
};

enum class MrzPassMode : std::uint8_t { H = 0, V = 1 };

// Finds the best band in an image of any supported layout (read only). `min_thick` is the
// smallest accepted band thickness as a fraction of the side across the band. Images with a side
// of 199 px or less give no band. Works on a copy whose longer side is at most 800 px and maps the
// box back to the input's pixels. Prints the MRZ traces when VXR_DEBUG_MRZ is set. Never fails;
// thread-safe.
MrzBand locate_mrz_band(const cv::Mat& image, float min_thick);

// One pass over an 8-bit gray image (CV_8UC1, read only), box in its pixels. Thread-safe.
MrzBand mrz_band_pass(const cv::Mat& gray, MrzPassMode mode, float min_thick);

// Kernel sizes of a pass from m = the shorter side of the pass image.
struct MrzKernels {
  int char_a = 0;
  int char_b = 0;
  int merge_a = 0;
  int merge_b = 0;
};
MrzKernels mrz_kernel_sizes(int shorter_side);

}  // namespace vxr_core::preprocess
