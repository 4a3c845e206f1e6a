/*
 * Turns date texts into eight digits, year first. The text is compacted once, then tried as a
 * month-name form, as six digits and as eight digits, and the first form that fits gives the
 * result. Two-digit years in both short forms go through the same century rule, so they agree on
 * the year.
 */
#include "text/dates.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "mrz/century.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::text {

namespace {

bool is_date_separator(char c) { return c == ' ' || c == '-' || c == '/' || c == '.'; }

// An unsigned decimal number: an optional leading "+", then one or more ASCII digits and
// nothing else; nothing on any other text or on overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Refuses a lone "+" too, since nothing is left after the sign. With only digits remaining,
  // from_chars can fail only on overflow.
  if (!all_ascii_digits(s)) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string two_digits(std::uint64_t n) {
  std::string out = std::to_string(n);
  return n < 10 ? "0" + out : out;
}

// Compacted form: trimmed, fully upper-cased, separators removed.
std::string compact(std::string_view text) { return strip_date_separators(to_upper(trim(text))); }

// Day + month abbreviation + year, tried with one abbreviation.
std::optional<std::string> month_name_form(std::string_view s, const MonthAbbreviation& month) {
  // For "12MAR1985" the name is found at index 2, which leaves day "12" and year "1985" and gives
  // "19850312".
  std::size_t at = s.find(month.name);
  if (at == std::string_view::npos) return std::nullopt;
  std::optional<std::uint64_t> day = read_unsigned(s.substr(0, at));
  if (!day || *day >= 32) return std::nullopt;
  std::string_view year_text = s.substr(at + month.name.size());
  std::optional<std::uint64_t> year_number = read_unsigned(year_text);
  if (!year_number) return std::nullopt;
  std::int64_t year = 0;
  // The length of the year text, not its value, picks the rule: "85" takes the century rule, while
  // "085" is refused.
  if (year_text.size() == 4) {
    if (*year_number < 1900) return std::nullopt;
    year = static_cast<std::int64_t>(*year_number);
  } else if (year_text.size() == 2) {
    year = mrz::birth_year_from_two_digits(static_cast<std::uint32_t>(*year_number));
  } else {
    return std::nullopt;
  }
  return std::to_string(year) + std::string(month.number) + two_digits(*day);
}

}  // namespace

std::string strip_date_separators(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The separators are ASCII, so dropping single bytes cannot break a multi-byte UTF-8 character.
  for (char c : s)
    if (!is_date_separator(c)) out.push_back(c);
  return out;
}

std::optional<std::string> normalize_date_text(std::string_view text) {
  const std::string s = compact(text);
  // Reached for blank text and for text made only of separators, such as "--".
  if (s.empty()) return std::nullopt;

  for (const MonthAbbreviation& month : MONTH_ABBREVIATIONS) {
    if (std::optional<std::string> date = month_name_form(s, month)) return date;
  }

  if (s.size() == 6 && all_ascii_digits(s)) {
    unsigned month = static_cast<unsigned>((s[2] - '0') * 10 + (s[3] - '0'));
    unsigned day = static_cast<unsigned>((s[4] - '0') * 10 + (s[5] - '0'));
    if (!mrz::is_valid_month_day(month, day)) return std::nullopt;
    std::uint32_t yy = static_cast<std::uint32_t>((s[0] - '0') * 10 + (s[1] - '0'));
    // For "850312" the month is 03 and the day 12; the full year replaces "85" and "0312" is kept
    // as it stands.
    return std::to_string(mrz::birth_year_from_two_digits(yy)) + s.substr(2);
  }

  if (s.size() == 8 && all_ascii_digits(s)) return s;
  return std::nullopt;
}

std::string normalize_date_or_compact(std::string_view text) {
  // The result does not tell which case applied: "ab 1/2" is no date and comes back as "AB12".
  if (std::optional<std::string> date = normalize_date_text(text)) return *std::move(date);
  return compact(text);
}

}  // namespace vxr_core::text
