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

// Probability a zone character needs as the runner-up of a blank step to be read in its place.
inline constexpr float ZONE_RUNNER_UP_MIN = 0.2f;

// Text of one line of a machine-readable zone from T × C class probabilities (as
// `ctc_greedy_decode`), for a line whose greedy text holds "<". The recogniser tends to give the
// step of a letter that follows a "<" to the blank while the right letter is the runner-up, so a
// blank step whose runner-up is a zone character (A–Z, 0–9, "<") of at least ZONE_RUNNER_UP_MIN
// is read as that character, where doing so cannot change the characters the greedy reading
// already has: within a run of blank steps between two characters, never a character equal to
// either of them (which would merge or double them), never in a run between two "<" (fillers
// sprout no letters), never before the first character or after the last. Lines without "<" read
// as `ctc_greedy_decode`. Not trimmed.
std::string ctc_zone_decode(std::span<const float> scores, std::size_t T, std::size_t C,
                            const std::vector<std::string>& dict);

// `ctc_zone_decode`'s text with, for each of its bytes, the step its character starts at: where
// along the line each character was read (step t covers the input columns of t ÷ T of its width).
struct ZoneReading {
  std::string text;
  std::vector<std::size_t> steps;
};
ZoneReading ctc_zone_read(std::span<const float> scores, std::size_t T, std::size_t C,
                          const std::vector<std::string>& dict);

// The non-empty texts, in their order.
std::vector<std::string> keep_nonempty_texts(std::vector<std::string> texts);

}  // namespace vxr_core::engine::ppocr
