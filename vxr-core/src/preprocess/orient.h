// The orientation sub-step of the geo step: quarter turns that put the MRZ band, the portrait's
// head or the single dense edge strip where they belong.
#pragma once

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// Answers the copy turned upright (8-bit colour) or unchanged (same layout). Rules, first match
// wins: an MRZ band of score >= 0.35 is turned to the bottom; else the raw step's face side
// (`face_side`, Side::None for none) turns the copy like the vote copy that showed the face
// upright; else a single dense Canny edge strip is turned to the bottom. Copies with a side below
// 100 px are not turned. Never fails; thread-safe.
cv::Mat orient_document(cv::Mat copy, Side face_side);

}  // namespace vxr_core::preprocess
