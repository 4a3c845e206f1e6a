// The pinyin reading table compiled into the program. Its contents are generated at build time
// (app/tools/gen_pinyin_table.cpp) from the Unihan readings of Debian's unicode-data; use
// `pinyin_readings` (recognition/pinyin.h) rather than these arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvor_app::recognition::pinyin_table {

// Plain syllables (lower-case, no tone marks, "ü" kept), sorted.
extern const char* const kSyllables[];
extern const std::size_t kSyllableCount;
// Code points that have readings, ascending.
extern const std::uint32_t kCodePoints[];
extern const std::size_t kCodePointCount;
// Readings of kCodePoints[i] are kReadingIds[kReadingStart[i] .. kReadingStart[i + 1]).
extern const std::uint32_t kReadingStart[];
extern const std::uint16_t kReadingIds[];

}  // namespace zelvor_app::recognition::pinyin_table
