/*
 * Builds the new text in one pass, so a replacement that contains `c` is not replaced again.
 */
#include "recognition/replace_char.h"

namespace zelvor_app::recognition {

std::string replace_char(std::string_view text, char c, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == c)
      out += replacement;
    else
      out.push_back(ch);
  }
  return out;
}

}  // namespace zelvor_app::recognition
