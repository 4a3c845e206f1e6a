/*
 * Plans a second, narrower reading of a zone line and merges it with the first. The fraction
 * computed from the first reading says how much of the line to cut; the merge then takes the
 * second reading's names only if they contain the first's. An empty optional from either step
 * leaves the first reading in place.
 */
#include "engine/ppocr/zone_line1.h"

#include <algorithm>

#include "mrz/line1.h"

namespace vxr_core::engine::ppocr {

namespace {

// `zone` without its closing fillers.
std::string_view names_of(std::string_view zone) {
  const std::size_t last = zone.find_last_not_of('<');
  return last == std::string_view::npos ? std::string_view() : zone.substr(0, last + 1);
}

// The first reading's character `first` is the second's `second` as read, or a digit the
// recogniser reads for that letter.
bool reads_as(char first, char second) { return first == second || mrz::letter_for_digit(first) == second; }

// Matching each character at its earliest place is enough to prove order: "LN" is found in "LIN".
// An empty `part` always matches, so a first reading of fillers alone vetoes no names.
bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole)
    if (i < part.size() && reads_as(part[i], c)) ++i;
  return i == part.size();
}

}  // namespace

std::string zone_characters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<') out.push_back(c);
  }
  return out;
}

std::optional<double> zone_names_part_fraction(const ZoneReading& first, std::size_t steps, std::size_t input_width,
                                               std::size_t line_width) {
  // Both counts are divisors below, and `first.steps` is indexed by positions in `first.text`.
  if (steps == 0 || line_width == 0 || first.steps.size() != first.text.size()) return std::nullopt;
  if (zone_characters(first.text).size() < ZONE_LINE_MIN_LENGTH) return std::nullopt;
  std::size_t i = first.text.size();
  std::size_t fillers = 0;
  while (i > 0 && (first.text[i - 1] == '<' || first.text[i - 1] == ' ')) {
    if (first.text[--i] == '<') ++fillers;
  }
  if (fillers < CLOSING_FILLER_MIN) return std::nullopt;
  if (i == 0) return UNPLACED_NAMES_PART_FRACTION;
  const double step_columns = static_cast<double>(input_width) / static_cast<double>(steps);
  // Steps count from 0, so the end is one step further. With 200 steps over 1600 columns, all of
  // them line, a last character at step 99 ends at column 800; the margin adds about 218, giving
  // 0.64.
  const double names_end = static_cast<double>(first.steps[i - 1] + 1) * step_columns;
  const double margin = NAMES_PART_MARGIN_CHARACTERS * static_cast<double>(line_width) / ZONE_LINE_LENGTH;
  const double fraction = (names_end + margin) / static_cast<double>(line_width);
  if (fraction > NAMES_PART_MAX_FRACTION) return std::nullopt;
  return fraction;
}

std::optional<std::string> mended_zone_line1(std::string_view first, std::string_view second) {
  const std::string_view first_names = names_of(first), second_names = names_of(second);
  if (!second_names.starts_with('P') || second.size() < second_names.size() + SECOND_READING_FILLERS_SHOWN ||
      second_names == first_names || second_names.size() > ZONE_LINE_LENGTH ||
      !is_subsequence(first_names, second_names))
    return std::nullopt;
  std::string mended(second_names);
  // The length check above ensures this only pads and never cuts names.
  mended.resize(ZONE_LINE_LENGTH, '<');
  return mended;
}

}  // namespace vxr_core::engine::ppocr
