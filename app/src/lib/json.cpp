/*
 * Parses the whole text first, noting repeated top-level keys through a parser callback, and only
 * then hands values to `read`. Malformed or spoilt text is thus refused before `read` sees
 * anything.
 */
#include "lib/json.h"

#include <algorithm>
#include <set>

namespace zelvor_app {

bool read_object_or_array(std::string_view text, const std::vector<std::string>& names, RepeatedMembers repeated,
                          const std::function<bool(std::size_t, const Json&)>& read) {
  // The parser itself would keep the last of two equal keys, so the top-level keys are counted
  // as they go by.
  std::set<std::string> seen;
  bool spoilt = false;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outermost object, so repeats inside nested objects are not counted.
    if (depth == 1 && event == Json::parse_event_t::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      const bool counted =
          repeated == RepeatedMembers::RefuseAny || std::find(names.begin(), names.end(), key) != names.end();
      if (counted && !seen.insert(key).second) spoilt = true;
    }
    return true;
  };
  const Json j = Json::parse(text, watch, false);
  if (j.is_discarded() || spoilt) return false;
  if (j.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A refusal here can follow members that `read` already took, so the caller must discard
      // those on false.
      if (auto it = j.find(names[i]); it != j.end() && !read(i, *it)) return false;
    }
    return true;
  }
  if (j.is_array() && j.size() <= names.size()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!read(i, j[i])) return false;
    }
    return true;
  }
  return false;
}

}  // namespace zelvor_app
