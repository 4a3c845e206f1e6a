// ID-number checks: the Taiwan national identification number (form and check digit) and plain
// runs of 8 or 9 digits (travel-permit and other document numbers).
#pragma once

#include <array>
#include <string_view>

namespace vxr_core::text {

// Two-digit code of each leading letter of a Taiwan national identification number, indexed by
// letter - 'A'.
inline constexpr std::array<int, 26> TAIWAN_ID_LETTER_CODES = {
    10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,  // A..M
    22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33,  // N..Z
};

// After trimming (White_Space) and upper-casing: exactly a letter "A"-"Z", "1" or "2", and
// eight ASCII digits. Pure; thread-safe.
bool is_taiwan_id_format(std::string_view text);

// After trimming and upper-casing: a letter "A"-"Z" and nine ASCII digits whose weighted sum
// (letter code / 10 + 9 x (code % 10) + 8, 7, 6, 5, 4, 3, 2, 1, 1 x the digits) is divisible by
// 10. Any other form fails. Pure; thread-safe.
bool taiwan_id_checksum_ok(std::string_view text);

// `is_taiwan_id_format` and `taiwan_id_checksum_ok`.
bool is_taiwan_id(std::string_view text);

// After trimming (White_Space), exactly 8 (respectively 9) ASCII digits. Pure; thread-safe.
bool is_eight_digits(std::string_view text);
bool is_nine_digits(std::string_view text);

}  // namespace vxr_core::text
