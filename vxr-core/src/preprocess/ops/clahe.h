// Contrast-limited adaptive equalisation of the luma (the chain's local contrast stage).
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// CLAHE on the luma of a YCbCr decomposition: n × n tiles (the remainder goes to the last tile
// row and column), clip limit ceil(clip × area / 256) with the excess spread evenly (the
// remainder to the lowest bins), per-tile tables blended bilinearly between tile centres;
// chroma is kept. Images smaller than n on a side keep their luma. Converts to 8-bit BGR first;
// returns 8-bit BGR of the same size. `tiles` must be at least 1 (0 is treated as 1). Pure
// function; an empty image passes unchanged.
cv::Mat equalize_luma(const cv::Mat& image, double clip, uint64_t tiles);

}  // namespace vxr_core::preprocess
