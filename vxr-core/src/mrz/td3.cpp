/*
 * Turns two zone lines into an MrzRecord. parse_mrz_td3 cleans the lines, stops if either lacks
 * the TD3 form, then cuts the fields at fixed offsets and sets one verdict from the check digits
 * and the date test. Fields are filled before that verdict is known, so a record can carry values
 * while valid is false. line2_check_digits_hold repeats the form test because it can also be
 * called alone.
 */
#include "mrz/td3.h"

#include <cstddef>
#include <cstdint>

#include "mrz/century.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::mrz {

namespace {

constexpr std::size_t TD3_LINE_LENGTH = 44;

// Trimmed at both ends (White_Space), then every space inside removed.
std::string clean_line(std::string_view line) {
  std::string trimmed = text::trim(line);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed)
    if (c != ' ') out.push_back(c);
  return out;
}

bool has_td3_form(std::string_view line) {
  if (line.size() != TD3_LINE_LENGTH) return false;
  for (char c : line)
    if (!mrz_char_value(c)) return false;
  return true;
}

std::string without_fillers(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '<') out.push_back(c);
  return out;
}

// Every "<" turned into a space, white space trimmed at both ends.
std::string fillers_to_spaces(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '<') c = ' ';
  return text::trim(out);
}

// True when `check` is a digit equal to the check digit of `field`.
bool check_holds(std::string_view field, char check) {
  // A "<" counts as 0 inside a field but is refused as a check digit; line2_check_digits_hold
  // handles the one exception itself.
  if (!text::is_ascii_digit(check)) return false;
  std::optional<int> digit = mrz_check_digit(field);
  return digit && *digit == check - '0';
}

// Six ASCII digits whose month is 1..12 and whose day fits the month.
bool is_valid_mrz_date(std::string_view six) {
  if (six.size() != 6 || !text::all_ascii_digits(six)) return false;
  unsigned month = static_cast<unsigned>((six[2] - '0') * 10 + (six[3] - '0'));
  unsigned day = static_cast<unsigned>((six[4] - '0') * 10 + (six[5] - '0'));
  return is_valid_month_day(month, day);
}

}  // namespace

std::optional<int> mrz_char_value(char c) {
  if (text::is_ascii_digit(c)) return c - '0';
  if (text::is_ascii_upper(c)) return c - 'A' + 10;
  if (c == '<') return 0;
  return std::nullopt;
}

std::optional<int> mrz_check_digit(std::string_view s) {
  static constexpr int WEIGHTS[3] = {7, 3, 1};
  int sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::optional<int> v = mrz_char_value(s[i]);
    if (!v) return std::nullopt;
    // Reducing at every step gives the same digit as reducing the full sum once. For "AB2": 10 x 7
    // leaves 0, adding 11 x 3 leaves 3, adding 2 x 1 gives 5.
    sum = (sum + *v * WEIGHTS[i % 3]) % 10;
  }
  return sum;
}

std::optional<std::string> expand_mrz_date(std::string_view six, CenturyRule rule) {
  if (six.size() != 6 || !text::all_ascii_digits(six)) return std::nullopt;
  std::uint32_t yy = static_cast<std::uint32_t>((six[0] - '0') * 10 + (six[1] - '0'));
  // With a current year of 2026, "30" becomes 1930 as a birth year and 2030 as an expiry year.
  std::int64_t year = rule == CenturyRule::Birth ? birth_year_from_two_digits(yy) : expiry_year_from_two_digits(yy);
  std::string out = std::to_string(year);
  out += '.';
  out.append(six.substr(2, 2));
  out += '.';
  out.append(six.substr(4, 2));
  return out;
}

bool line2_check_digits_hold(std::string_view v2) {
  if (!has_td3_form(v2)) return false;
  const bool document_ok = check_holds(v2.substr(0, 9), v2[9]);
  const bool birth_ok = check_holds(v2.substr(13, 6), v2[19]);
  const bool expiry_ok = check_holds(v2.substr(21, 6), v2[27]);
  bool personal_ok = false;
  // An empty personal number may carry "<" or "0" as its check digit: "0" passes through the other
  // branch, since fourteen fillers sum to 0.
  if (v2[42] == '<') {
    personal_ok = v2.substr(28, 14).find_first_not_of('<') == std::string_view::npos;
  } else {
    personal_ok = check_holds(v2.substr(28, 14), v2[42]);
  }
  std::string composite;
  // The composite runs over 39 characters: each checked field together with its own check digit.
  // Nationality (10 to 12) and sex (20) are left out, so no check digit covers them.
  composite.append(v2.substr(0, 10));
  composite.append(v2.substr(13, 7));
  composite.append(v2.substr(21, 22));
  const bool composite_ok = check_holds(composite, v2[43]);
  return document_ok && birth_ok && expiry_ok && personal_ok && composite_ok;
}

MrzRecord parse_mrz_td3(std::string_view line1, std::string_view line2) {
  MrzRecord rec;
  rec.lines = {clean_line(line1), clean_line(line2)};
  const std::string& l1 = rec.lines[0];
  const std::string& l2 = rec.lines[1];
  // Both lines are known to be 44 characters long after this test, which the fixed offsets below
  // depend on.
  if (!has_td3_form(l1) || !has_td3_form(l2)) return rec;
  const std::string_view v2(l2);

  // Names: characters 5..43 split once at the first "<<"; the document code and issuing state
  // in 0..4 are not read.
  std::string_view names = std::string_view(l1).substr(5);
  // "DOE<<JOHN<PAUL<<<" gives "DOE" and "JOHN PAUL". A surname followed only by fillers also
  // splits, so given_names is then present but empty.
  std::size_t split = names.find("<<");
  if (split == std::string_view::npos) {
    rec.surname = fillers_to_spaces(names);
  } else {
    rec.surname = fillers_to_spaces(names.substr(0, split));
    rec.given_names = fillers_to_spaces(names.substr(split + 2));
  }

  rec.document_number = without_fillers(v2.substr(0, 9));
  rec.nationality = std::string(v2.substr(10, 3));
  rec.birth_date = expand_mrz_date(v2.substr(13, 6), CenturyRule::Birth);
  rec.sex = std::string(v2.substr(20, 1));
  rec.expiry_date = expand_mrz_date(v2.substr(21, 6), CenturyRule::Expiry);
  std::string personal = text::trim(without_fillers(v2.substr(28, 14)));
  if (!personal.empty()) rec.personal_number = std::move(personal);

  // Check digits can hold over an impossible date, and expand_mrz_date copies month and day
  // untested, so month 13 is caught only here.
  const bool dates_ok = is_valid_mrz_date(v2.substr(13, 6)) && is_valid_mrz_date(v2.substr(21, 6));

  rec.valid = line2_check_digits_hold(v2) && dates_ok;
  return rec;
}

}  // namespace vxr_core::mrz
