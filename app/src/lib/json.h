// `Json`, the one JSON type of the application: nlohmann's ordered_json, which keeps the keys in
// the order they were set, so replies, events and written files read in that order. And the one
// reader of the small settings files that are either an object or an array.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelvor_app {

using Json = nlohmann::ordered_json;

// The few answers whose members must come in ascending key order whatever order they were set
// in (the LAN status reply, the Discord embed, the dispatcher's copy of the arguments). The core's
// reader of model answers (pipeline/strip_code_fences.h) also answers this type; order plays no
// part there.
using SortedJson = nlohmann::json;

// Which repeated top-level members spoil a settings file. vlm_config.json refuses a repeat of the
// members it knows and lets unknown ones repeat; lan_server.json refuses any repeat.
enum class RepeatedMembers { RefuseKnown, RefuseAny };

// Reads a settings file that is a JSON object whose members are named by `names` (other members
// skipped) or a JSON array of at most names.size() values in that order. `read(i, value)` is
// called for each member names[i] present, in the order of `names`, and answers whether it takes
// the value. False, after which the caller keeps its defaults, for text that is not one JSON value
// (trailing text included), a value that is neither object nor array, a longer array, a repeated
// member as `repeated` says, or a value `read` refuses. Pure apart from `read`.
bool read_object_or_array(std::string_view text, const std::vector<std::string>& names, RepeatedMembers repeated,
                          const std::function<bool(std::size_t index, const Json& value)>& read);

}  // namespace zelvor_app
