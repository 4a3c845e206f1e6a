/*
 * Finds a character by binary search and turns its slice of reading ids into syllables.
 */
#include "recognition/pinyin.h"

#include <algorithm>

#include "recognition/pinyin_table.h"

namespace zelvor_app::recognition {

std::vector<std::string_view> pinyin_readings(char32_t c) {
  using namespace pinyin_table;
  const std::uint32_t* begin = CODE_POINTS;
  const std::uint32_t* end = CODE_POINTS + CODE_POINT_COUNT;
  const std::uint32_t* it = std::lower_bound(begin, end, static_cast<std::uint32_t>(c));
  std::vector<std::string_view> out;
  // A miss stops at the next larger code point or the end.
  if (it == end || *it != static_cast<std::uint32_t>(c)) return out;
  const auto i = static_cast<std::size_t>(it - begin);
  // The last character needs a closing entry in READING_START too.
  for (std::uint32_t k = READING_START[i]; k < READING_START[i + 1]; ++k) out.emplace_back(SYLLABLES[READING_IDS[k]]);
  return out;
}

}  // namespace zelvor_app::recognition
