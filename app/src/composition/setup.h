// The one-time setup step run before any command is served: prepares and restricts the data
// folder, reads the local-model settings, decides the lock state, repairs the model manifest,
// loads the chosen local model, registers AppState and starts the LAN server when enabled.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "lib/app_handle.h"

namespace zelvor_app {

inline constexpr const char* APP_IDENTIFIER = "com.zelvor.desktop";

// The per-user data folder: $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the
// identifier. None when neither can be determined.
std::optional<std::filesystem::path> resolve_data_dir();

// Runs the step. A fatal failure ("failed to get app data dir", "failed to create projects dir:
// ...", the data folder held by another program, a project-file key that is not the one the
// projects were written under, "failed to create models dir: ...") is answered as an error;
// start-up must then stop. Before the key is accepted nothing in the data folder is written but
// its lock file. Once it is, the leftovers of interrupted work are removed.
vxr_core::Status setup_app(AppHandle& app);

}  // namespace zelvor_app
