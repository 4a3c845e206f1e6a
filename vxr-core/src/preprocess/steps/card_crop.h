// card step: for a travel permit, crops the card around the holder.
#pragma once

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// The whole card step (crop_card): changes the image only for DocClass::TaibaoZheng, otherwise
// answers it unchanged. The driver calls it when options.card_crop is set and prints the
// "STEP card" line itself; this step prints only its own VXR_DEBUG_CARD lines. Takes the image
// over; never fails; thread-safe apart from the per-thread face detector it may use.
cv::Mat card_crop_step(cv::Mat image, DocClass doc_class);

}  // namespace vxr_core::preprocess
