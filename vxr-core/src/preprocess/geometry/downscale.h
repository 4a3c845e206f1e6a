// Size reductions of the chain: the dscl step and the final rounding to a size multiple.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

struct Downscaled {
  cv::Mat image;
  std::optional<uint32_t> mrz_bottom;
};

// The dscl step: when the longer side exceeds `max_side`, resizes with Lanczos3 to
// max(round(side × max_side / L), 1) per side (single precision) and scales the MRZ bottom
// along; otherwise returns both unchanged. The result is 8-bit when resized. Never fails.
Downscaled downscale_to_fit(const cv::Mat& image, std::optional<uint32_t> mrz_bottom, uint32_t max_side);

// The final step's size for a w × h working image: fitted within `max_side` (double precision,
// truncated), then each side rounded to the nearest multiple of `size_multiple` (halves upward,
// at least one multiple); `size_multiple` 0 keeps the sides. A side truncated to 0 keeps one
// pixel. Pure.
cv::Size final_step_size(int w, int h, uint32_t max_side, uint32_t size_multiple);

// The final step: resizes to final_step_size with Lanczos3 when it differs from the image's size,
// otherwise returns the image unchanged. Never fails (an empty image passes unchanged).
cv::Mat resize_final(const cv::Mat& image, uint32_t max_side, uint32_t multiple);

}  // namespace vxr_core::preprocess
