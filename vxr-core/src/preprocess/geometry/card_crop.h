// Card crop: cuts a photographed travel-permit card out of its background, from the position
// and size of the holder's portrait.
#pragma once

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/face_input.h"

namespace vxr_core::preprocess {

// The padded card rectangle (x1, y1 exclusive) estimated from a face in a W × H image.
struct CardBox {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};

// The card model: refused (nothing) when face height / H ≥ 0.22, when the clamped box is empty,
// or when it covers less than 0.2 or more than 0.95 of the image. Pure.
std::optional<CardBox> estimate_card_box(int32_t W, int32_t H, const FaceRect& face);

// The card step: for a travel permit (`is_taibaozheng`) with a face, crops the estimated card,
// its bottom moved up to the first long dark run below the face (refine_card_bottom). Any other
// case returns the image unchanged. Crops keep the pixel layout. Traces (CARD, TRIM) go to the
// log when VXR_DEBUG_CARD is set. Never fails; thread-safe when `faces` is.
cv::Mat crop_card(const cv::Mat& image, bool is_taibaozheng, const FaceFinder& faces);

// The bottom search on the luma copy (CV_8UC1) over columns [x0, x1) and rows [y_face, y1):
// the row profile is smoothed, and the first dark run of at least n/8 (12…60) rows that starts
// at 40 % of the profile or lower moves the bottom to its start + 4. Returns y1 when the profile
// has less than 30 levels of range or no such run exists. The caller keeps the ranges inside
// the image.
int32_t refine_card_bottom(const cv::Mat& luma, int32_t x0, int32_t x1, int32_t y_face, int32_t y1);

}  // namespace vxr_core::preprocess
