// Landscape page split: keeps the data page of an open two-page spread.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// When the image is at least 1.85 times wider than high, bright, with a darker gutter between
// 35 % and 65 % of its width, and one page's lower 30 % carries at least 1.6 times the edge
// density of the other's, returns that page (all rows, a column range with a 2 % margin past the
// gutter, same layout, copied). Otherwise returns the image unchanged. Pure function, never fails.
cv::Mat split_landscape(const cv::Mat& image);

}  // namespace vxr_core::preprocess
