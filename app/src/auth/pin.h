// The PIN lock: whether a PIN is set, and the lock status the pages read first.
#pragma once

#include <filesystem>

namespace zelvor_app {

// True when `.pin_hash` exists in the data folder.
bool pin_is_set(const std::filesystem::path& data_dir);

}  // namespace zelvor_app
