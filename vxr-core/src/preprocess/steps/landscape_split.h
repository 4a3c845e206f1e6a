// Landscape page split of the geo step: keeps one page of a two-page spread.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Answers the geo copy cropped to one page (same pixel layout) or unchanged. The driver calls it
// only when options.landscape_split is set and w / h >= 1.85 (single precision); the step may
// repeat that gate. Takes the image over; never fails; thread-safe.
cv::Mat landscape_split_step(cv::Mat image);

}  // namespace vxr_core::preprocess
