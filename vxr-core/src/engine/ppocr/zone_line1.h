// The second reading of zone line 1. Line 1 carries no check digit, and the recogniser reads its
// letters worst where the line is longest: read whole, the names before a long closing filler
// lose letters to the blank (a "Y" after "<" most of all, or the leading "P"), while the same
// names cut out up to the filler read whole. So a line that reads as a zone line 1 with a
// closing filler is read once more from its start to a little past where its names end, and the
// names of that reading are taken when they hold every character of the first reading's.
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ppocr/postprocess.h"

namespace vxr_core::engine::ppocr {

// Characters of a TD3 line, fewest zone characters a read line needs to count as a zone line, and
// fewest fillers that close a line 1 after its names.
inline constexpr std::size_t ZONE_LINE_LENGTH = 44;
inline constexpr std::size_t ZONE_LINE_MIN_LENGTH = 30;
inline constexpr std::size_t CLOSING_FILLER_MIN = 4;

// Characters (each a 44th of the line) kept past the last character the first reading found
// before the closing filler: letters it lost there come back, and the filler's start shows.
inline constexpr double NAMES_PART_MARGIN_CHARACTERS = 6.0;

// Fillers the second reading must show after its names: a reading that ends in a letter was cut
// inside the names, or made one of a filler the cut split.
inline constexpr std::size_t SECOND_READING_FILLERS_SHOWN = 2;

// The part read again when the first reading found nothing but fillers: the line's first half,
// which holds the document code, the state and names of up to 17 letters.
inline constexpr double UNPLACED_NAMES_PART_FRACTION = 0.5;

// A names part longer than this fraction of the line is not read again: it would be the line.
inline constexpr double NAMES_PART_MAX_FRACTION = 0.85;

// `text` in upper case with everything but A–Z, 0–9 and "<" left out.
std::string zone_characters(std::string_view text);

// The fraction of a line's width that holds its names, from the line's first reading: up to the
// end of the step of the last character before a closing filler of at least CLOSING_FILLER_MIN
// "<" that runs to the end (spaces ignored), plus NAMES_PART_MARGIN_CHARACTERS; for a reading of
// nothing but fillers, UNPLACED_NAMES_PART_FRACTION. The reading was
// made of `steps` recogniser steps over an input `input_width` columns wide, of which the line
// took the first `line_width`. None when the reading is no zone line (fewer than
// ZONE_LINE_MIN_LENGTH zone characters), has no closing filler, or when the part would be more than NAMES_PART_MAX_FRACTION of the line.
std::optional<double> zone_names_part_fraction(const ZoneReading& first, std::size_t steps, std::size_t input_width,
                                               std::size_t line_width);

// Zone line 1 from its first reading and the second reading of its names part (both as zone
// characters): the second's names (everything before its closing fillers) filled with "<" to 44
// characters, when they start as a line 1 does ("P"), are followed by at least
// SECOND_READING_FILLERS_SHOWN fillers, differ from the first's and hold every
// character of the first's names in order, a digit of the first standing for the letter the
// recogniser misreads as it (`mrz::letter_for_digit`): the recogniser loses characters to the
// blank and reads some letters as digits; it does not invent them alike in two readings. None otherwise: the first reading stands.
std::optional<std::string> mended_zone_line1(std::string_view first, std::string_view second);

}  // namespace vxr_core::engine::ppocr
