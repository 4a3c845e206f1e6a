// resid step: trims what is left of the background around the document.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// The whole resid step (trim_residual): answers the image unchanged or the trimmed 8-bit colour
// image with its matte painted white. The driver calls it when options.residual_trim is set and
// prints the closing "STEP resid {w}x{h}" line itself; this step prints its own measurement line
// ("  STEP resid trim=…") when it reads VXR_DEBUG_STEPS as set. Takes the image over; never fails;
// thread-safe apart from the per-thread face detector it may use.
cv::Mat residual_trim_step(cv::Mat image);

}  // namespace vxr_core::preprocess
