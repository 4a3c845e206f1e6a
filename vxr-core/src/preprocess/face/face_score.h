// Mapping of the cascade's neighbour count onto the detector score scale. See face_score.cpp for
// the calibration behind the numbers.
#pragma once

namespace vxr_core::preprocess {

// Score of a face reported with `neighbours` overlapping raw windows (OpenCV's numDetections).
// Monotone; 2 windows (the fewest a grouped face can have) give the threshold 2.0.
double face_score_from_neighbours(int neighbours);

}  // namespace vxr_core::preprocess
