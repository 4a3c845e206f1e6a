// Byte-level ASCII tests shared by the field rules, the MRZ parser, the date and ID-number
// checks and the LAN server's header parsing. They look at single bytes only, so they are safe on
// any UTF-8 text: no byte of a multi-byte sequence is in the ASCII range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vxr_core::text {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }

// True when `s` is non-empty and every byte is an ASCII digit.
constexpr bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// A copy of `s` with the ASCII letters a-z upper-cased; every other byte unchanged.
inline std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A copy of `s` with the ASCII letters A-Z lower-cased; every other byte unchanged.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class HexCase { Lower, Upper };

// Two hexadecimal digits per byte, high half first, bytes in order.
inline std::string hex_encode(const std::uint8_t* bytes, std::size_t size, HexCase letters = HexCase::Lower) {
  const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

inline std::string hex_encode(std::string_view bytes, HexCase letters = HexCase::Lower) {
  return hex_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), letters);
}

// True when `a` and `b` hold the same bytes once ASCII letters are folded to lower case (HTTP
// header names and tokens compare this way).
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = is_ascii_upper(a[i]) ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = is_ascii_upper(b[i]) ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// `s` without the spaces and tabs at either end (HTTP's optional white space).
constexpr std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace vxr_core::text
