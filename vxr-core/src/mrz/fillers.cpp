#include "mrz/fillers.h"

#include <algorithm>
#include <vector>

#include "mrz/td3.h"
#include "text/ascii.h"

namespace vxr_core::mrz {

namespace {

constexpr std::size_t TD3_LINE_LENGTH = 44;
// Fillers in a row after which line 1 holds no more name.
constexpr std::size_t NAME_END_RUN = 3;

bool is_misread_filler(char c) { return text::is_ascii_digit(c) || c == 'K'; }

// A field of line 2 that ends in fillers: after its first "<" only fillers may follow, and the
// value never ends in "KK" right before them.
bool field_fillers_suspect(std::string_view field) {
  const std::size_t first = field.find('<');
  if (first == std::string_view::npos) return false;
  for (std::size_t i = first + 1; i < field.size(); ++i)
    if (is_misread_filler(field[i])) return true;
  return first >= 2 && field[first - 1] == 'K' && field[first - 2] == 'K';
}

std::string_view part(std::string_view line, std::size_t from, std::size_t to) {
  if (from >= line.size()) return {};
  return line.substr(from, std::min(to, line.size()) - from);
}

}  // namespace

std::optional<std::string> restore_missing_fillers(std::string_view line2) {
  if (line2.size() < SHORT_LINE2_MIN || line2.size() > SHORT_LINE2_MAX) return std::nullopt;
  if (!std::all_of(line2.begin(), line2.end(), [](char c) { return mrz_char_value(c).has_value(); }))
    return std::nullopt;
  const std::string missing(TD3_LINE_LENGTH - line2.size(), '<');
  std::optional<std::string> found;
  int passing = 0;
  for (std::size_t i = 0; i < line2.size(); ++i) {
    if (line2[i] != '<' || (i > 0 && line2[i - 1] == '<')) continue;  // one candidate per run
    std::string candidate(line2);
    candidate.insert(i, missing);
    if (line2_check_digits_hold(candidate)) {
      ++passing;
      found = std::move(candidate);
    }
  }
  if (passing != 1) return std::nullopt;
  return found;
}

bool has_suspect_fillers(std::string_view line1, std::string_view line2) {
  if (field_fillers_suspect(part(line2, 0, 9)) || field_fillers_suspect(part(line2, 28, 42))) return true;
  const std::string_view names = part(line1, 5, TD3_LINE_LENGTH);
  std::size_t run = 0;
  for (char c : names) {
    if (c == '<') {
      ++run;
      continue;
    }
    if (run >= NAME_END_RUN && is_misread_filler(c)) return true;
    run = 0;
  }
  return false;
}

}  // namespace vxr_core::mrz
