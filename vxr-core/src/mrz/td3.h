// The parser of the two-line machine-readable zone of a passport in the TD3 layout (ICAO 9303):
// names, document number, nationality, dates, sex and personal number, with one verdict that
// holds only when every check digit and both dates are right.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vxr_core::mrz {

// The fields of one TD3 zone. When the lines do not have the TD3 form (two lines of exactly 44
// characters "A"-"Z", "0"-"9", "<"), every optional field is absent and `valid` is false.
struct MrzRecord {
  std::array<std::string, 2> lines;            // the two lines after cleaning, kept in every case
  std::optional<std::string> document_number;  // line 2 [0,9) without any "<"
  std::optional<std::string> birth_date;       // "YYYY.MM.DD", birth century rule
  std::optional<std::string> expiry_date;      // "YYYY.MM.DD", expiry century rule
  std::optional<std::string> sex;              // line 2 [20], one character as read
  std::optional<std::string> nationality;      // line 2 [10,13), fillers kept
  std::optional<std::string> surname;          // line 1, before the first "<<" of [5,44)
  std::optional<std::string> given_names;      // line 1, after that "<<"; absent without one
  std::optional<std::string> personal_number;  // line 2 [28,42) without "<"; absent when empty
  bool valid = false;                          // all five check digits and both dates hold
};

enum class CenturyRule { Birth, Expiry };

// Value of one MRZ character for check digits: "0"-"9" -> 0-9, "A"-"Z" -> 10-35, "<" -> 0;
// nothing for any other byte.
std::optional<int> mrz_char_value(char c);

// The ICAO 9303 check digit of `s`: sum of value x weight (7, 3, 1, 7, ...) modulo 10; nothing
// when `s` holds a byte that has no MRZ value. Pure.
std::optional<int> mrz_check_digit(std::string_view s);

// Six ASCII digits YYMMDD -> "YYYY.MM.DD" with the year from `rule` (month and day copied
// unchanged and not tested); nothing when `six` is not exactly six ASCII digits.
// Reads the current local year (see century.h). Thread-safe.
std::optional<std::string> expand_mrz_date(std::string_view six, CenturyRule rule);

// True when `line2` has the TD3 form and its five check digits hold: document number, birth
// date, expiry date, personal number (a "<" check digit only over a field of fillers) and the
// composite. The dates themselves are not tested. Pure.
bool line2_check_digits_hold(std::string_view line2);

// Parses a TD3 line pair. Each line is cleaned first (White_Space trimmed at both ends, every
// U+0020 inside removed); no upper-casing is done, so lower-case letters fail the form test.
// Never fails: malformed input gives a record with `valid` false. Pure apart from the current
// local year; thread-safe.
MrzRecord parse_mrz_td3(std::string_view line1, std::string_view line2);

}  // namespace vxr_core::mrz
