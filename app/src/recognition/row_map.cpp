/*
 * Small lookups and edits on the string map of a result row, in which a missing key reads as empty
 * text. The two edits hand back the value they displaced, and the blank and trimmed reads share
 * trim_text, so they agree on what white space is.
 */
#include "recognition/row_map.h"

#include "text/unicode.h"

namespace zelvor_app::recognition {

std::optional<std::string> row_insert(RowMap& row, const std::string& key, std::string value) {
  auto [it, inserted] = row.try_emplace(key, std::move(value));
  if (inserted) return std::nullopt;
  // try_emplace left `value` untouched when the key existed.
  std::string old = std::move(it->second);
  it->second = std::move(value);
  return old;
}

// Nothing means the key was absent; a key holding empty text gives back an empty string instead.
std::optional<std::string> row_remove(RowMap& row, const std::string& key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  // Moved out before the erase, which destroys the stored string.
  std::string old = std::move(it->second);
  row.erase(it);
  return old;
}

std::string row_value(const RowMap& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

std::string trim_text(std::string_view s) {
  if (vxr_core::text::is_valid_utf8(s)) return vxr_core::text::trim(s);
  // The range from tab to carriage return covers codes 9 to 13, including the vertical tab and
  // form feed.
  auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // The kept text is the half-open range from b to e. For " AB " b stops at 1 and e at 3, leaving
  // two bytes; text of spaces only ends with b equal to e and gives "".
  std::size_t b = 0, e = s.size();
  while (b < e && ascii_space(s[b])) ++b;
  while (e > b && ascii_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

bool row_blank(const RowMap& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() || trim_text(it->second).empty();
}

std::string row_trimmed(const RowMap& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : trim_text(it->second);
}

// Counts bytes, so full-width digits fail, being several bytes outside '0' to '9' in UTF-8. With n
// of 0, only the empty text passes.
bool is_ascii_digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace zelvor_app::recognition
