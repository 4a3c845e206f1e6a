// Red bar cue: a strong red stripe along one edge, typical of the travel permit card.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Hit counts of the red bar analysis, by side (Top, Bottom, Left, Right) and band depths.
struct RedBarHits {
  std::array<std::uint32_t, 4> hits{};  // indexed by Side (Top, Bottom, Left, Right)
  std::uint32_t row_band = 0;           // R_b
  std::uint32_t col_band = 0;           // C_b
};

// Decides from the hit counts: the ratio (0.3 … 1) when a red bar is found, or none.
std::optional<float> red_bar_decision(const RedBarHits& hits);

// The red bar ratio of an image of any supported layout (read only), or none. Images with a side
// below 200 px have none. Works on a copy whose longer side is at most 400 px. Prints the RED
// trace when VXR_DEBUG_RED is set. Never fails; thread-safe.
std::optional<float> detect_red_bar(const cv::Mat& image);

}  // namespace vxr_core::preprocess
