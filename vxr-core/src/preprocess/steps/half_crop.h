// half step: for a passport, crops the data page half and trims below the MRZ.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// The whole half step (crop_half_page): answers a crop or the image unchanged. The driver calls it
// only when options.half_split is set and the class is DocClass::TaiwanPassport, and prints the
// "STEP half" line itself; this step prints only its own VXR_DEBUG_HALF lines. Takes the image
// over; never fails; thread-safe apart from the per-thread face detector it may use.
cv::Mat half_crop_step(cv::Mat image, std::optional<std::uint32_t> mrz_bottom);

}  // namespace vxr_core::preprocess
