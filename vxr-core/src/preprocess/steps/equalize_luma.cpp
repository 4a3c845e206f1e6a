#include "preprocess/steps/equalize_luma.h"

namespace vxr_core::preprocess {

// Pass-through until the luma equalisation lands.
cv::Mat equalize_luma_step(cv::Mat image, double /*clip*/, std::uint64_t /*tiles*/) { return image; }

}  // namespace vxr_core::preprocess
