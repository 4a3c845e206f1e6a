// The one-time setup step run before any command is served: prepares and restricts the data
// folder, reads the local-model settings, decides the lock state, repairs the model manifest,
// loads the chosen local model, registers AppState and starts the LAN server when enabled.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "common/result.h"
#include "lib/app_handle.h"
#include "project/store_startup.h"

namespace zelvor_app {

inline constexpr const char* APP_IDENTIFIER = "com.zelvor.desktop";

// The per-user data folder: $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with the
// identifier. None when neither can be determined.
std::optional<std::filesystem::path> resolve_data_dir();

// The data folder held by this process: its path and the lock that keeps other programs out.
struct DataFolderClaim {
  std::filesystem::path data_dir;
  std::unique_ptr<vxr_core::project::DataFolderLock> lock;
};

// The first part of the step, which the window program runs before its window opens so that a
// second start never shows one: resolves the data folder, creates it with its "projects"
// folder, makes both private to the user (umask 077) and takes the folder's lock. Errors:
// "failed to get app data dir", "failed to create projects dir: ...", and lock_data_folder's
// (the folder held by another program has the code EWOULDBLOCK). Call before threads start.
vxr_core::Result<DataFolderClaim> claim_data_folder();

// Runs the rest of the step on a claimed folder. A fatal failure (a malformed or refused
// project-file key, "failed to create models dir: ...") is answered as an error; start-up must
// then stop. Before the key is accepted nothing in the data folder is written but its lock
// file. Once it is, the leftovers of interrupted work are removed.
vxr_core::Status setup_app(AppHandle& app, DataFolderClaim claim);

// Runs the whole step: the project-file key's setting is read first, then the folder is claimed
// and the rest runs as above.
vxr_core::Status setup_app(AppHandle& app);

}  // namespace zelvor_app
