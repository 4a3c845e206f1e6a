// The pinyin reading table compiled into the program. Its contents are generated at build time
// (app/tools/gen_pinyin_table.cpp) from the Unihan readings of Debian's unicode-data; use
// `pinyin_readings` (recognition/pinyin.h) rather than these arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvor_app::recognition::pinyin_table {

// Plain syllables (lower-case, no tone marks, "ü" kept), sorted.
extern const char* const SYLLABLES[];
extern const std::size_t SYLLABLE_COUNT;
// Code points that have readings, ascending.
extern const std::uint32_t CODE_POINTS[];
extern const std::size_t CODE_POINT_COUNT;
// Readings of CODE_POINTS[i] are READING_IDS[READING_START[i] .. READING_START[i + 1]).
extern const std::uint32_t READING_START[];
extern const std::uint16_t READING_IDS[];

}  // namespace zelvor_app::recognition::pinyin_table
