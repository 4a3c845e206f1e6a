// Model outputs of the PP-OCR engine turned into results: text boxes from the detector's
// probability map, and text from the recogniser's class scores by greedy CTC decoding.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/ppocr/text_box.h"

namespace vxr_core::engine::ppocr {

// The boxes of the text in a probability map of nh rows × nw values (`map` holds at least
// nw × nh values; only those are read), in the pixels of a W × H source image. A pixel is text
// above 0.3; 8-connected groups of at least 3 × 3 extent, 8 pixels and mean probability 0.5 are
// kept, enlarged by a margin of area ÷ perimeter × 1.6 (at least 2) map pixels, and scaled back.
// The boxes come in the raster order of each group's first pixel, which makes the order of
// boxes with equal reading-order keys reproducible.
std::vector<TextBox> boxes_from_map(std::span<const float> map, std::uint32_t nw, std::uint32_t nh, std::uint32_t W,
                                    std::uint32_t H);

// Text of one line from T × C class scores (`scores` holds at least T × C values, row t at
// t × C): per step the first greatest score wins; class 0 is the blank, class C − 1 a space,
// class i otherwise `dict`[i − 1] (nothing beyond the dictionary); a class repeated in
// consecutive steps counts once. Not trimmed.
std::string ctc_greedy_decode(std::span<const float> scores, std::size_t T, std::size_t C,
                              const std::vector<std::string>& dict);

// The non-empty texts, in their order.
std::vector<std::string> keep_nonempty_texts(std::vector<std::string> texts);

}  // namespace vxr_core::engine::ppocr
