// Projection profile of edge masks (the deskew angle search).
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Sharpness of the row projection of an edge mask (CV_8UC1, non-zero = edge) when rows are
// taken along the direction `angle_deg` (degrees, y downward): the population variance of the
// bin counts. Text lines that fall to the right by a degrees score highest at +a. 0 for an empty
// mask. Pure function, thread-safe.
double projection_score(const cv::Mat& mask, float angle_deg);

}  // namespace vxr_core::preprocess
