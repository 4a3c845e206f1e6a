// Deskew: levels a page whose text lines are slightly rotated.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Outcome of the angle search on an edge mask.
struct SkewEstimate {
  float angle = 0.0f;       // best angle in degrees (lines falling to the right are positive)
  double score = 0.0;       // projection score at that angle
  double base_score = 0.0;  // projection score at 0 degrees
};

// The analysis edge mask of an image: scaled to fit max(side × scale, 300) per side (triangle
// filter, small images enlarged), 8-bit luma, Gaussian blur σ 1.5, Canny 50/150. Pure function.
cv::Mat deskew_edge_mask(const cv::Mat& image, float scale);

// Coarse (step 5), medium (step 1) and fine (step 0.1) search of the best projection angle
// within ±max_angle degrees; ties keep the earlier angle. Pure function.
SkewEstimate estimate_skew(const cv::Mat& mask, float max_angle);

// True when the estimate is worth applying: a gain over 0 degrees of at least 5 % (skipped when
// the base score is not positive) and an angle of at least 0.3 degrees in magnitude.
bool skew_accepted(const SkewEstimate& estimate);

// Rotates the image (converted to 8-bit BGR) by −angle_deg degrees about its centre onto an
// enlarged canvas (bilinear, white where the source does not reach), so lines that fell to the
// right by angle_deg become level. Bands of rows are computed in parallel, tile by tile; the
// result does not depend on the split. Pure function.
cv::Mat rotate_onto_white(const cv::Mat& image, float angle_deg);

// The deskew sub-step: estimate on the analysis copy, then rotate the full image when accepted.
// Returns the image unchanged (same object and layout) when not rotated. Never fails.
cv::Mat deskew(const cv::Mat& image, float deskew_scale, float deskew_max_angle);

}  // namespace vxr_core::preprocess
