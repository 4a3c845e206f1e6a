// Plain text replacement used by the MRZ cleaning, the pinyin conversion and CSV quoting.
#pragma once

#include <string>
#include <string_view>

namespace zelvor_app::recognition {

// A new text in which every occurrence of the ASCII character `c` is replaced by `replacement`;
// every other byte is copied unchanged and in order. Pure, never fails.
std::string replace_char(std::string_view text, char c, std::string_view replacement);

}  // namespace zelvor_app::recognition
