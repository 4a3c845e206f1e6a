/*
 * Checks document numbers in two steps: outer white space is trimmed, and letters upper-cased for
 * the Taiwan form, then the result is tested byte by byte as ASCII. Full-width letters or digits
 * survive the first step and fail the second. The checksum repeats the letter-and-digits test
 * itself, so it can be called without the format check.
 */
#include "text/id_numbers.h"

#include <string>

#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::text {

namespace {

std::string trimmed_upper(std::string_view text) { return to_upper(trim(text)); }

// Letter then nine ASCII digits.
bool is_letter_and_nine_digits(std::string_view s) {
  return s.size() == 10 && is_ascii_upper(s[0]) && all_ascii_digits(s.substr(1));
}

}  // namespace

bool is_taiwan_id_format(std::string_view text) {
  const std::string s = trimmed_upper(text);
  return is_letter_and_nine_digits(s) && (s[1] == '1' || s[1] == '2');
}

bool taiwan_id_checksum_ok(std::string_view text) {
  const std::string s = trimmed_upper(text);
  if (!is_letter_and_nine_digits(s)) return false;
  // The test above keeps the index within 0 to 25.
  const int code = TAIWAN_ID_LETTER_CODES[static_cast<std::size_t>(s[0] - 'A')];
  int sum = code / 10 + 9 * (code % 10);
  static constexpr int WEIGHTS[9] = {8, 7, 6, 5, 4, 3, 2, 1, 1};
  // For "A123456789" the letter code 10 gives 1 + 9 x 0 = 1 and the digits add 129; 130 ends in 0,
  // so it passes.
  for (std::size_t i = 0; i < 9; ++i) sum += WEIGHTS[i] * (s[i + 1] - '0');
  return sum % 10 == 0;
}

bool is_taiwan_id(std::string_view text) { return is_taiwan_id_format(text) && taiwan_id_checksum_ok(text); }

bool is_eight_digits(std::string_view text) {
  const std::string s = trim(text);
  return s.size() == 8 && all_ascii_digits(s);
}

bool is_nine_digits(std::string_view text) {
  const std::string s = trim(text);
  return s.size() == 9 && all_ascii_digits(s);
}

}  // namespace vxr_core::text
