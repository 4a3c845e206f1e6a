// Deskew sub-step of the geo step: removes a small rotation of the page.
#pragma once

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// Answers the geo copy rotated level (8-bit colour) or unchanged, searching angles up to
// options.deskew_max_angle on an analysis copy at options.deskew_scale. Takes the image over;
// never fails; thread-safe (no shared state). Called by the driver when options.deskew is set.
cv::Mat deskew_step(cv::Mat image, const PreprocessOptions& options);

}  // namespace vxr_core::preprocess
