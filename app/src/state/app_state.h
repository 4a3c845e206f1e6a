// The one application state shared by commands, recognition runs, the local-model services and
// the LAN server. Paths never change after start; each mutable field has its own lock; the PIN
// lock flag is atomic.
//
// Lock order where two are held together: `jobs` before `rerun_requests`, `downloads` before
// `loaded_model` before `vlm_config`. No other pair is ever held at once, and no lock is held
// while a model loads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "project/store_startup.h"
#include "state/guarded.h"
#include "state/local_model_loader.h"

namespace zelvor_app {

// The local-model settings stored in vlm_config.json.
struct VLMConfig {
  std::optional<std::string> active_local_model;
  bool escalation_enabled = false;
};

// Status of the latest recognition run of one project in this process.
struct JobStatus {
  std::string status;  // "processing" or "done"
  std::uint64_t total = 0;
  std::uint64_t preprocessed = 0;
  std::uint64_t processed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
};

// The counts of a finished recognition run, handed to the completion webhook.
struct RunSummary {
  std::uint64_t total = 0;
  std::uint64_t recognized = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t needs_review = 0;
};

// The running LAN server: its one-shot stop signal, access token and port.
struct LanServerHandle {
  std::function<void()> stop;  // sends the stop signal; called at most once
  std::string token;
  std::uint16_t port = 0;
};

struct AppState {
  std::filesystem::path projects_dir;  // <data>/projects
  std::filesystem::path config_path;   // <data>/vlm_config.json
  std::filesystem::path models_dir;    // <data>/local_models
  std::filesystem::path data_dir;      // the data folder itself (the folder of config_path)

  Guarded<VLMConfig> vlm_config;
  Guarded<std::map<std::string, JobStatus>> jobs;
  Guarded<std::shared_ptr<LocalModel>> loaded_model;
  // Ids of the models whose download is running; a second download of one of them is refused.
  Guarded<std::set<std::string>> downloads;
  Guarded<std::optional<LanServerHandle>> lan_server;
  Guarded<std::set<std::string>> rerun_requests;
  std::atomic<bool> unlocked{true};
  // Keeps the data folder to this process while the state lives (null where tests build a state
  // without the setup step).
  std::unique_ptr<vxr_core::project::DataFolderLock> data_folder_lock;

  // Brings a downloaded model into memory (state/local_model_loader.h). Set by the setup step before
  // the state is shared and never changed afterwards; empty behaves as no inference backend.
  LocalModelLoader model_loader;
};

}  // namespace zelvor_app
