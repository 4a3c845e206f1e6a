// Content crop: cuts away the darker surroundings of a bright document.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Answers the working image cropped to its bright area plus a margin (same pixel layout) or
// unchanged. Called by the driver after the geo step when options.content_crop is set. Takes the
// image over; never fails; thread-safe.
cv::Mat content_crop_step(cv::Mat image);

}  // namespace vxr_core::preprocess
