/*
 * Turns the text of a JSON array of strings into a vector of strings in one forward pass,
 * accepting no other JSON value. The array loop hands each element to the string reader, which
 * checks UTF-8, resolves escapes and appends the bytes to the element. All steps share one read
 * position, and the first failure ends the parse with an error giving line and column, so a
 * partial list is never returned. Order, duplicates and empty strings are kept as they stand in
 * the input.
 */
#include "engine/ppocr/dictionary.h"

#include <cstdint>
#include <optional>

#include "text/ascii.h"

namespace vxr_core::engine::ppocr {

namespace {

// Single use: nothing rewinds the position, so a second read() would start where the first
// stopped. It views the caller's bytes, which must outlive it; the strings it returns are copies.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Result<std::vector<std::string>> read() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing the dictionary");
    if (peek() != '[') return fail("expected a JSON array of strings");
    advance();
    std::vector<std::string> out;
    skip_ws();
    // The empty array has to be settled before the loop, where a `]` in place of an element can
    // only follow a comma and is refused.
    if (!at_end() && peek() == ']') {
      advance();
      return finish(std::move(out));
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ']') return fail("trailing comma");
      if (peek() != '"') return fail("expected a string");
      std::string item;
      if (auto err = read_string(item)) return *err;
      out.push_back(std::move(item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == ']') {
        advance();
        return finish(std::move(out));
      }
      return fail("expected `,` or `]`");
    }
  }

 private:
  // Only whitespace may follow the closing bracket, so a second value after the array fails the
  // whole parse.
  Result<std::vector<std::string>> finish(std::vector<std::string> out) {
    skip_ws();
    if (!at_end()) return fail("trailing characters");
    return out;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }
  // Needs a byte at pos_, so callers test at_end() first. That keeps pos_ at or below the size,
  // and the unsigned `s_.size() - pos_` elsewhere cannot wrap.
  void advance() {
    if (s_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  Error fail(const std::string& what) const {
    return make_error(what + " at line " + std::to_string(line_) + " column " + std::to_string(pos_ - line_start_ + 1));
  }

  // Expects a code point that is no surrogate, which read_string ensures. U+4E2D takes the
  // three-byte branch and gives E4 B8 AD.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // On a bad digit the position stays on it, so the caller's error points there; with fewer than
  // four bytes left nothing is consumed.
  std::optional<std::uint32_t> read_hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = text::hex_digit_value(static_cast<char>(peek()));
      if (digit < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(digit);
      advance();
    }
    return v;
  }

  // Length of a well-formed UTF-8 sequence starting at pos_, or 0.
  std::size_t utf8_length() const {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
    const std::size_t left = s_.size() - pos_;
    const unsigned char c = b(0);
    const auto cont = [&](std::size_t i) { return i < left && (b(i) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return 0;
      if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return 0;
      if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
      if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    // A stray continuation byte, C0, C1 and F5 to FF cannot start a sequence.
    return 0;
  }

  // Reads a string starting at its opening quote into `out`.
  std::optional<Error> read_string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const unsigned char c = peek();
      if (c == '"') {
        advance();
        return std::nullopt;
      }
      // Raw line feeds are refused here too, so a string never spans lines.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char e = peek();
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            advance();
            auto hi = read_hex4();
            if (!hi) return fail("invalid escape");
            std::uint32_t cp = *hi;
            // Halves of a surrogate pair are accepted only in order, high then low.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
                return fail("unexpected end of hex escape");
              }
              advance();
              advance();
              auto lo = read_hex4();
              if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            continue;  // read_hex4 advanced past the digits
          }
          default:
            return fail("invalid escape");
        }
        advance();
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      const std::size_t n = utf8_length();
      if (n == 0) return fail("invalid UTF-8 in string");
      out.append(s_.substr(pos_, n));
      pos_ += n;  // no line feed inside a multi-byte sequence
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

Result<std::vector<std::string>> parse_dictionary(std::string_view json) { return Reader(json).read(); }

}  // namespace vxr_core::engine::ppocr
