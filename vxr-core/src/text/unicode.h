// Unicode helpers over UTF-8 text, backed by ICU: validity, the White_Space property, full
// upper-case mapping and code-point counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vxr_core::text {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

// True for a Han character: U+3400-4DBF, U+4E00-9FFF, U+F900-FAFF, U+20000-2A6DF.
constexpr bool is_han_char(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF);
}

// `s` without White_Space code points at both ends. `s` must be valid UTF-8.
std::string trim(std::string_view s);

// Full Unicode upper-case mapping (e.g. "ß" -> "SS"), locale-independent.
std::string to_upper(std::string_view s);

// The code points of `s` (invalid bytes become U+FFFD).
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
std::string to_utf8(char32_t c);

// Number of code points in `s`.
std::size_t count_code_points(std::string_view s);

// `s` with invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace vxr_core::text
