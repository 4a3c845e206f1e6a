// `Json`, the one JSON type of the application: nlohmann's ordered_json, which keeps the keys in
// the order they were set, so replies, events and written files read in that order.
#pragma once

#include <nlohmann/json.hpp>

namespace zelvor_app {

using Json = nlohmann::ordered_json;

}  // namespace zelvor_app
