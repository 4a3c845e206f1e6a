/*
 * Converts between UTF-8 and code points through one shared decoder, so trimming, counting and
 * sanitizing agree on where a character ends and turn invalid bytes into U+FFFD alike.
 * Upper-casing goes through ICU's own string type instead. Offsets are int32_t, so input sizes
 * must fit that type.
 */
#include "text/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vxr_core::text {

namespace {

// Decodes the next code point at byte `i`; an invalid sequence yields a negative value and
// advances past it.
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  // Moves `i` forward by at least one byte, even on bad input, so the callers' loops end; `i` must
  // be below the size on entry.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    // A NUL byte decodes to 0 and counts as valid.
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string trim(std::string_view s) {
  // Works on code points because white space such as U+3000 takes several bytes; all-blank text
  // ends with b == e and gives "".
  std::u32string cps = to_u32(s);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return to_utf8(std::u32string_view(cps).substr(b, e - b));
}

std::string to_upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps "i" from becoming a dotted capital under a Turkish default.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  int32_t i = 0;
  while (i < static_cast<int32_t>(s.size())) {
    UChar32 c = next_code_point(s, i);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string to_utf8(char32_t c) {
  char buf[4];
  int32_t n = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), err);
  // Surrogates and values above U+10FFFF cannot be encoded and become U+FFFD.
  if (err) return "\xEF\xBF\xBD";
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) out += to_utf8(c);
  return out;
}

std::size_t count_code_points(std::string_view s) { return to_u32(s).size(); }

std::string sanitize_utf8(std::string_view s) { return to_utf8(to_u32(s)); }

}  // namespace vxr_core::text
