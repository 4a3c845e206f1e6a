// Pinyin readings of a Chinese character, from the table compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace zelvor_app::recognition {

// The readings of `c` in plain form (lower-case Latin letters, no tone marks, "ü" unchanged, e.g.
// "zhang", "lü", "lüe"), the customary reading first, each once; empty when the table does not
// know the character. The views point into static storage. Thread-safe, never fails.
std::vector<std::string_view> pinyin_readings(char32_t c);

}  // namespace zelvor_app::recognition
