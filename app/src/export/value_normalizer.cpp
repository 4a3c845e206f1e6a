/*
 * Rewrites stored values for display, choosing the rule by the column key. Dates are trimmed and
 * offered to three matchers in turn, each of which either recognises the complete text and formats
 * it through date_text or answers nothing. The accepted shapes do not overlap, so the order of the
 * matchers does not affect the result. All helpers work on their arguments alone and share no
 * changing state.
 */
#include "export/value_normalizer.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app::exports {

namespace {

using vxr_core::text::all_ascii_digits;
using vxr_core::text::is_white_space;
using vxr_core::text::to_u32;
using vxr_core::text::to_utf8;

// An unsigned decimal: an optional "+" and ASCII digits only.
std::optional<long> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_ascii_digits(s)) return std::nullopt;
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports an empty text or a number too large for long through ec, so both end as no
  // value.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A signed decimal: an optional "+" or "-" and ASCII digits only.
std::optional<long> parse_signed(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto v = parse_unsigned(s);
  // parse_unsigned accepts a "+" of its own, so a second sign as in "-+5" has to be refused here.
  if (!v || (!s.empty() && s.front() == '+')) return std::nullopt;
  return negative ? -*v : *v;
}

std::string date_text(long year, long month, long day) {
  char buf[64];
  // Pads with zeros: 2030, 1 and 5 give "2030/01/05".
  std::snprintf(buf, sizeof buf, "%04ld/%02ld/%02ld", year, month, day);
  return buf;
}

std::string trim_white(std::string_view s) { return vxr_core::text::trim(vxr_core::text::sanitize_utf8(s)); }

// Words of `t` separated by runs of white space.
std::vector<std::string> split_words(std::string_view t) {
  std::vector<std::string> words;
  std::u32string cur;
  // Goes by code point, not byte, so white space encoded in several bytes also separates words.
  for (char32_t c : to_u32(t)) {
    if (is_white_space(c)) {
      // The test for an empty word makes a run of spaces act as one separator.
      if (!cur.empty()) words.push_back(to_utf8(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) words.push_back(to_utf8(cur));
  return words;
}

std::optional<long> month_number(std::string_view word_text) {
  static constexpr std::array<const char*, 12> MONTHS = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  const std::string word = vxr_core::text::ascii_upper(word_text);
  // Only the three-letter form matches, in any letter case: "Mar" is at index 2 and gives 3, while
  // "March" gives nothing.
  for (std::size_t i = 0; i < MONTHS.size(); ++i)
    if (word == MONTHS[i]) return static_cast<long>(i + 1);
  return std::nullopt;
}

// "21 MAR 1985": day of one or two bytes, an English month abbreviation, a year of four bytes.
std::optional<std::string> day_month_year(std::string_view t) {
  auto words = split_words(t);
  // Sizes are in bytes and include a sign, so "+5" passes as a day and is written "05".
  if (words.size() != 3 || words[0].empty() || words[0].size() > 2 || words[2].size() != 4) return std::nullopt;
  auto day = parse_unsigned(words[0]);
  auto month = month_number(words[1]);
  auto year = parse_signed(words[2]);
  if (!day || !month || !year) return std::nullopt;
  return date_text(*year, *month, *day);
}

// "19850321".
std::optional<std::string> eight_digits(std::string_view t) {
  if (t.size() != 8 || !all_ascii_digits(t)) return std::nullopt;
  // The values can be dereferenced unchecked because the test above leaves only digits, at most
  // four per piece.
  return date_text(*parse_unsigned(t.substr(0, 4)), *parse_unsigned(t.substr(4, 2)), *parse_unsigned(t.substr(6, 2)));
}

// "2030-1-5", "2030.01.05", "2030/01/05" and mixtures of the three separators.
std::optional<std::string> year_first(std::string_view t) {
  // Starts with one empty piece and each separator opens another, so "2030-1-" has three pieces,
  // the last empty, and is refused below.
  std::vector<std::string> pieces(1);
  for (char c : t) {
    if (c == '-' || c == '.' || c == '/') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  if (pieces.size() != 3) return std::nullopt;
  if (pieces[0].size() != 4 || !all_ascii_digits(pieces[0])) return std::nullopt;
  for (int i = 1; i < 3; ++i)
    if (pieces[i].empty() || pieces[i].size() > 2 || !all_ascii_digits(pieces[i])) return std::nullopt;
  return date_text(*parse_unsigned(pieces[0]), *parse_unsigned(pieces[1]), *parse_unsigned(pieces[2]));
}

std::string normalize_sex(std::string_view value) {
  std::string s = vxr_core::text::to_upper(trim_white(value));
  if (s == "M" || s == "MALE" || s == "\u7537") return "M";
  if (s == "F" || s == "FEMALE" || s == "\u5973") return "F";
  // An unrecognised value keeps the trimmed, upper-case form, so " x " becomes "X".
  return s;
}

std::string normalize_date(std::string_view value) {
  const std::string t = trim_white(value);
  if (t.empty()) return std::string(value);
  if (auto d = day_month_year(t)) return *d;
  if (auto d = eight_digits(t)) return *d;
  if (auto d = year_first(t)) return *d;
  // Returns the argument and not the trimmed copy, so text that is no date keeps its outer spaces.
  return std::string(value);
}

bool is_date_key(std::string_view key) {
  // Matches anywhere in the key: "taibaozheng_valid_until" counts through "valid". So would
  // "mrz_validated", but a value such as "PASS" fits no date form and comes back unchanged.
  for (std::string_view part : {"date", "expiry", "issue", "valid"})
    if (key.find(part) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string normalize_field_value(std::string_view key, std::string_view value) {
  if (key == "sex") return normalize_sex(value);
  if (is_date_key(key)) return normalize_date(value);
  return std::string(value);
}

}  // namespace zelvor_app::exports
