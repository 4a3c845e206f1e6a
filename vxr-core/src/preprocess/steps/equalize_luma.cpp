/*
 * Passes clip and tiles on unchecked; the clip > 0 gate stays with the caller.
 */
#include "preprocess/steps/equalize_luma.h"

#include "preprocess/ops/clahe.h"

namespace vxr_core::preprocess {

cv::Mat equalize_luma_step(cv::Mat image, double clip, std::uint64_t tiles) { return equalize_luma(image, clip, tiles); }

}  // namespace vxr_core::preprocess
