// dscl step: brings the longer side within max_side and scales the MRZ bottom along.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// When max(w, h) > max_side, answers the image resized with Lanczos3 so that it fits, and
// rescales a present `mrz_bottom` in place; otherwise answers the image unchanged. Prints
// nothing: the driver prints the "STEP dscl" line. Takes the image over; never fails; thread-safe.
cv::Mat downscale_step(cv::Mat image, std::optional<std::uint32_t>& mrz_bottom, std::uint32_t max_side);

}  // namespace vxr_core::preprocess
