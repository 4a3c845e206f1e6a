// mrz step: for a passport, the row just below the machine-readable zone (the MRZ bottom).
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// For DocClass::TaiwanPassport: locate_mrz_band(image, 0.035); a band at Side::Bottom gives
// y + height, anything else none. Other classes: none (the locator is not run). Prints nothing:
// the driver prints the "STEP mrz" line. Reads the image only; never fails; thread-safe.
std::optional<std::uint32_t> mrz_bottom_step(const cv::Mat& image, DocClass doc_class);

}  // namespace vxr_core::preprocess
