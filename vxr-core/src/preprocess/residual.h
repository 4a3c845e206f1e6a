// Residual trim: removes what is left of the background around the document after the crops.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "preprocess/face_input.h"

namespace vxr_core::preprocess {

// Protected rectangle (bounds included) that neither the trims nor the matte may enter.
struct GuardBox {
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t x1 = 0;
  uint32_t y1 = 0;
};

// The element at len/2 of the sorted values (the upper middle for even lengths); 0 when empty.
uint8_t median_u8(const std::vector<uint8_t>& values);

// The guard around a face (30 % of its size on each side, clipped), or the middle 70 % of the
// image without a face.
GuardBox guard_box_for(uint32_t W, uint32_t H, const std::optional<FaceRect>& face);

struct MatteFill {
  cv::Mat painted;     // copy of the image with the matte white
  uint64_t count = 0;  // number of matte pixels
};

// Flood fill from the frame over the pixels whose RGB distance to `corner` (B, G, R) is below
// `tolerance`, 4-connected and never entering `guard`; the matte is painted white in a copy.
// `rgb` must be CV_8UC3. Pure function.
MatteFill fill_matte(const cv::Mat& rgb, const GuardBox& guard, const std::array<uint8_t, 3>& corner, float tolerance);

// The decision values of one trim, for the trace and for tests.
struct ResidualDecision {
  float trim = 0;   // share of the area removed by the edge trims
  float matte = 0;  // matte share of the trimmed image, 0 above 0.45
  float total = 0;  // trim + (1 − trim) × matte
  bool apply = false;
};

// total = trim + (1 − trim) × matte (matte taken as 0 above 0.45); applied at 0.2 or more.
ResidualDecision residual_decision(float trim, float matte_share);

// The resid step: on images of at least 100 × 100 with contrast between centre and frame, trims
// low-content bands off the edges (at most 18 % per side, never into the face guard nor into
// the machine-readable zone's band with a quarter of its thickness around it, keeping at least
// half of each side), paints the frame-connected background matte white, and applies the
// result (8-bit BGR) only when trim and matte together remove at least a fifth of the picture;
// otherwise returns the image unchanged in its own layout. Prints the "STEP resid trim=…" line
// when VXR_DEBUG_STEPS is set. Never fails; thread-safe when `faces` is.
cv::Mat trim_residual(const cv::Mat& image, const FaceFinder& faces);

}  // namespace vxr_core::preprocess
