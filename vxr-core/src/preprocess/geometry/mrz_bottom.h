// The MRZ bottom: the row where a passport's machine-readable zone ends, kept for the half step.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// What the mrz step needs of a located band: whether it lies at the bottom edge, and its rows.
struct MrzBandRows {
  bool at_bottom = false;
  uint32_t y = 0;
  uint32_t height = 0;
};

// Locates the MRZ band of an image with a minimum relative band thickness (the MRZ locator,
// supplied by the caller); nothing when no band is found.
using MrzBandLocator = std::function<std::optional<MrzBandRows>(const cv::Mat&, float min_thickness)>;

// The mrz step: only for a passport (`is_passport`) the band is searched with thickness 0.035;
// a band at the bottom edge gives y + height, anything else nothing. The band's score is not
// tested. Calls `locate` at most once; thread-safe when `locate` is.
std::optional<uint32_t> find_mrz_bottom(const cv::Mat& image, bool is_passport, const MrzBandLocator& locate);

// "None" or "Some(n)", the form the step traces print an optional row in.
std::string format_optional_row(const std::optional<uint32_t>& row);

}  // namespace vxr_core::preprocess
