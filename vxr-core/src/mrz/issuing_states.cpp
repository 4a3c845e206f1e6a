/*
 * Looks a code up in two lists: a linear scan of the short ICAO list, then a binary search that
 * relies on the ISO table being sorted.
 */
#include "mrz/issuing_states.h"

#include <algorithm>

#include "mrz/issuing_states_table.h"

namespace vxr_core::mrz {

bool is_issuing_state(std::string_view code) {
  if (std::find(ICAO_ONLY_CODES.begin(), ICAO_ONLY_CODES.end(), code) != ICAO_ONLY_CODES.end()) return true;
  // The table's entries are compared as exactly three characters.
  if (code.size() != 3) return false;
  using namespace issuing_states_table;
  const auto* first = ISO_3166_ALPHA3;
  const auto* last = ISO_3166_ALPHA3 + ISO_3166_ALPHA3_COUNT;
  const auto* it = std::lower_bound(
      first, last, code, [](const char* entry, std::string_view c) { return std::string_view(entry, 3) < c; });
  return it != last && std::string_view(*it, 3) == code;
}

}  // namespace vxr_core::mrz
