// Projection profile of edge masks (the deskew angle search).
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// The set pixels of an edge mask, listed once so that scoring many angles visits only them.
struct EdgePixels {
  int width = 0;
  int height = 0;
  std::vector<cv::Point> at;  // row by row, left to right
};

// The set (non-zero) pixels of an edge mask (CV_8UC1).
EdgePixels edge_pixels(const cv::Mat& mask);

// Sharpness of the row projection of an edge mask (CV_8UC1, non-zero = edge) when rows are
// taken along the direction `angle_deg` (degrees, y downward): the population variance of the
// bin counts. Text lines that fall to the right by a degrees score highest at +a. 0 for an empty
// mask. Pure function, thread-safe.
double projection_score(const cv::Mat& mask, float angle_deg);

// The same score from the mask's listed set pixels: equal to projection_score of the mask.
double projection_score(const EdgePixels& edges, float angle_deg);

}  // namespace vxr_core::preprocess
