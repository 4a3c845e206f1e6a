// Model inputs of the PP-OCR engine: the scaled, normalised page for the detector and the
// height-48 line crops for the recogniser. Pure functions over 8-bit RGB images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/ppocr/text_box.h"

namespace vxr_core::engine::ppocr {

// Detector input: nw × nh (multiples of 32, at least 32) and three planes (blue, green, red)
// of nh × nw values each.
struct DetInput {
  std::uint32_t nw = 0;
  std::uint32_t nh = 0;
  std::vector<float> data;
};

// The detection size of a W × H image: the longer side scaled to at most 960 (never enlarged),
// each side then rounded down to a multiple of 32, a side below 33 becoming 32.
std::pair<std::uint32_t, std::uint32_t> det_size(std::uint32_t W, std::uint32_t H);

// Scales `rgb` (non-empty CV_8UC3, red-green-blue) to `det_size` with the triangle filter and
// normalises it with the detector's per-channel mean and deviation. Thread-safe; an image of
// another type is a programming error (VXR_ASSERT).
DetInput prepare_det_input(const cv::Mat& rgb);

// Recogniser input for one line: three planes (blue, green, red) of 48 rows × `width` values.
struct RecCrop {
  std::vector<float> data;
  std::size_t width = 0;
};

// Height of every recogniser line and the widest line accepted.
inline constexpr std::size_t REC_HEIGHT = 48;
inline constexpr std::size_t REC_MAX_WIDTH = 1600;

// Width of a w × h box scaled to height 48: ⌈w ÷ h × 48⌉ in single precision, within 1..1600.
std::size_t rec_target_width(std::uint32_t w, std::uint32_t h);

// The line `cut` (the cut-out of a w × h box) scaled to rec_target_width × 48 with the triangle
// filter and mapped to −1..1; without w and h, the cut-out's own size.
RecCrop rec_input_of(const cv::Mat& cut, std::uint32_t w, std::uint32_t h);
RecCrop rec_input_of(const cv::Mat& cut);

// The line inside `quad` (corners top-left, top-right, bottom-right, bottom-left along the line)
// warped level onto a rectangle as long as the longer of its long edges and as high as the
// longer of its short edges (bicubic, edges replicated), as PP-OCR pipelines cut tilted lines.
cv::Mat level_line_crop(const cv::Mat& rgb, const std::array<Corner, 4>& quad);

// Cuts `box` out of `rgb` (limited to the image), scales it to rec_target_width × 48 with the
// triangle filter and maps bytes to −1..1; a box with a `quad` is cut with `level_line_crop`
// instead. Thread-safe; an image of another type or a box that starts outside the image is a
// programming error (VXR_ASSERT).
RecCrop prepare_rec_input(const cv::Mat& rgb, const TextBox& box);

// `prepare_rec_input` of the start of the line in `box`: its first `fraction` (0..1] of the cut-out
// along the line (levelled first for a box with a `quad`), at least one column. Thread-safe.
RecCrop prepare_line_start_rec_input(const cv::Mat& rgb, const TextBox& box, double fraction);

}  // namespace vxr_core::engine::ppocr
