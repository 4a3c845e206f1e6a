// Pixel-layout conversions and the resizes used by the analysis copies of the preprocessing
// steps. Images follow the layout convention of preprocess/records.h (1, 3 or 4 channels,
// colour in B, G, R(, A) order, 8 or 16 bits). All functions are pure and thread-safe; they never
// modify their input and throw std::invalid_argument only for an empty image or an unsupported
// layout (a programming error: decoded photos always have a supported layout).
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// 8-bit luma (CV_8UC1): Y = 0.299 R + 0.587 G + 0.114 B, alpha ignored; 16-bit samples are
// brought to 8 bits first (v / 257, rounded). A CV_8UC1 input is returned as a shallow copy.
cv::Mat to_luma8(const cv::Mat& image);

// 8-bit colour (CV_8UC3, B, G, R order): luma is replicated, alpha dropped, 16-bit brought to
// 8 bits. A CV_8UC3 input is returned as a shallow copy.
cv::Mat to_color8(const cv::Mat& image);

// 8-bit samples with the channel count kept (a CV_8U input is returned as a shallow copy).
cv::Mat to_depth8(const cv::Mat& image);

// Resizes to exactly width × height (each ≥ 1) with the triangle filter of ops/resample.h, on
// 8-bit samples (16-bit input is brought to 8 bits first). Same size answers a shallow copy.
cv::Mat resize_triangle(const cv::Mat& image, int width, int height);

// Size that fits w × h inside box_w × box_h with the aspect ratio kept: ratio = min(box_w / w,
// box_h / h) in double precision, each side round(side × ratio) (halves away from zero), at least 1.
cv::Size fit_within(int w, int h, int box_w, int box_h);

// The reduced analysis copy used by the MRZ locator (limit 800) and the red bar (limit 400):
// s = min(limit / max(w, h), 1) in single precision; the box is round(w × s) × round(h × s), each
// side raised to at least 64. When the box equals the input size the input itself is answered
// (shallow copy); otherwise the input resized with the triangle filter to fit inside the box.
// `scale_out` receives s.
cv::Mat reduced_copy(const cv::Mat& image, float limit, float* scale_out);

}  // namespace vxr_core::preprocess
