// Half-page crop: reduces an open passport to its printed data page.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <opencv2/core.hpp>

#include "preprocess/face_input.h"

namespace vxr_core::preprocess {

// The half step on a passport image (h/w ≥ 1.1): a top/bottom or left/right pair of halves
// whose edge densities decide ("tier1") keeps the denser half, followed by the MRZ trim and, for
// a wide result, the face band; otherwise a horizontal band around the face ("tier2") unless
// the page looks closed; without any crop only the rows below the MRZ bottom are cut. Crops
// keep the pixel layout. Traces go to the log when VXR_DEBUG_HALF is set. `faces` is
// called on the working image and on the crop. Never fails; thread-safe when `faces` is.
cv::Mat crop_half_page(const cv::Mat& image, std::optional<uint32_t> mrz_bottom, const FaceFinder& faces);

// The band of rows around the face (92 % of the height with 45 % above the face when the label
// contains "tier1+2", else 55 % with 30 % above), moved up to stay inside; nothing when there is
// no face or the face centre lies within the outer fifteenths of the height.
std::optional<cv::Mat> half_face_crop(const cv::Mat& image, std::string_view label, const FaceFinder& faces);

// Margin kept below the MRZ row by mrz_trim: MRZ_TRIM_MARGIN_PERCENT of the height, at least
// MRZ_TRIM_MIN_MARGIN pixels.
inline constexpr uint32_t MRZ_TRIM_MARGIN_PERCENT = 3;
inline constexpr uint32_t MRZ_TRIM_MIN_MARGIN = 8;

// Cuts the rows below MRZ row b plus the margin (3 % of h, at least 8 px) when that removes at
// least h/25 rows; b = 0 or b ≥ h leaves the image unchanged. Returns a copy of the kept rows or
// the image.
cv::Mat mrz_trim(const cv::Mat& image, uint32_t b);

}  // namespace vxr_core::preprocess
