// Luma equalisation stage of the enhancement chain (contrast-limited adaptive equalisation).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Answers the working image with its luma equalised (8-bit colour, same size). The driver calls
// it only when clip > 0. Takes the image over; never fails; thread-safe; prints nothing.
cv::Mat equalize_luma_step(cv::Mat image, double clip, std::uint64_t tiles);

}  // namespace vxr_core::preprocess
