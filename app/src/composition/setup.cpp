#include "composition/setup.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "auth/pin.h"
#include "common/log.h"
#include "export/export_leftovers.h"
#include "inference/model_loader.h"
#include "lan_server/config.h"
#include "lan_server/server.h"
#include "local_model/loader.h"
#include "local_model/manifest.h"
#include "local_model/settings.h"
#include "project/file_key.h"
#include "project/store_startup.h"
#include "recognition/row_check_routines.h"

namespace zelvor_app {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / APP_IDENTIFIER;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home || !*home) return std::nullopt;
  return fs::path(home) / ".local" / "share" / APP_IDENTIFIER;
}

namespace {

// Keeps the data and projects folders private to the user: 0700 folders, and a process umask
// of 077 so every file the program creates is 0600. Errors are ignored; start-up goes on.
void restrict_access(const fs::path& data_dir, const fs::path& projects_dir) {
  ::umask(077);
  ::chmod(data_dir.c_str(), 0700);
  ::chmod(projects_dir.c_str(), 0700);
}

// A previous process that ended during a download left its model marked Downloading.
void repair_manifest(const fs::path& models_dir) {
  for (const auto& [id, status] : read_manifest(models_dir)) {
    if (status.kind == ModelStatus::Kind::Downloading) {
      (void)set_model_status(models_dir, id, ModelStatus{});
    }
  }
}

// The model named as primary engine, or else the upgrade model when escalation is on and it is
// downloaded; none when neither loads.
std::shared_ptr<LocalModel> auto_load_model(const LocalModelLoader& loader, const fs::path& models_dir,
                                            const VLMConfig& config) {
  const auto& active = config.active_local_model;
  if (active && *active != BUILTIN_ENGINE_ID) {
    if (auto model = load_local_model(loader, models_dir, *active)) {
      vxr_core::log_info("auto-loaded local model: %s", active->c_str());
      return model;
    }
  }
  if (config.escalation_enabled && model_status(models_dir, UPGRADE_MODEL_ID).kind == ModelStatus::Kind::Downloaded) {
    if (auto model = load_local_model(loader, models_dir, UPGRADE_MODEL_ID)) {
      vxr_core::log_info("auto-loaded escalation model: %s", UPGRADE_MODEL_ID);
      return model;
    }
  }
  return nullptr;
}

}  // namespace

vxr_core::Result<DataFolderClaim> claim_data_folder() {
  auto data_dir = resolve_data_dir();
  if (!data_dir) return vxr_core::Error{"failed to get app data dir"};

  const fs::path projects_dir = *data_dir / "projects";
  std::error_code ec;
  fs::create_directories(projects_dir, ec);
  if (ec) return vxr_core::Error{"failed to create projects dir: " + ec.message()};

  restrict_access(*data_dir, projects_dir);

  // One program per data folder: a second one would overwrite the first one's edits and store
  // photos twice. Taken before anything in the folder is read for use or written.
  auto folder_lock = vxr_core::project::lock_data_folder(*data_dir);
  if (!folder_lock.ok()) return folder_lock.error();
  return DataFolderClaim{*data_dir, std::move(*folder_lock)};
}

namespace {

// The step after the project-file key's setting is read and the folder claimed.
vxr_core::Status finish_setup(AppHandle& app, DataFolderClaim claim) {
  // The result view and result editing re-check stored rows with the recognition routines.
  recognition::install_recognition_row_checks();

  const fs::path data_dir = claim.data_dir;
  const fs::path projects_dir = data_dir / "projects";
  std::error_code ec;
  // Files written under another key would read as garbage and be overwritten with it: refuse
  // the key before any project is touched, leaving every file as it is.
  const char* key_setting = std::getenv(vxr_core::project::PROJECT_FILE_KEY_ENV);
  if (auto key = vxr_core::project::check_project_file_key(
          data_dir, projects_dir, vxr_core::project::project_file_key(), key_setting && *key_setting);
      !key.ok()) {
    return key.error();
  }
  // Nothing else runs yet, and no other program can: what interrupted work left is stale.
  vxr_core::project::remove_store_leftovers(data_dir, projects_dir);

  const fs::path config_path = data_dir / "vlm_config.json";
  const VLMConfig config = read_vlm_config(config_path);
  const bool unlocked = !pin_is_set(data_dir);

  const fs::path models_dir = data_dir / "local_models";
  fs::create_directories(models_dir, ec);
  if (ec) return vxr_core::Error{"failed to create models dir: " + ec.message()};

  repair_manifest(models_dir);
  // Models load with llama.cpp and their multimodal projector.
  LocalModelLoader loader = inference::llama_model_loader();
  auto model = auto_load_model(loader, models_dir, config);

  auto state = std::make_unique<AppState>();
  state->projects_dir = projects_dir;
  state->config_path = config_path;
  state->models_dir = models_dir;
  state->data_dir = data_dir;
  *state->vlm_config.lock() = config;
  *state->loaded_model.lock() = std::move(model);
  state->unlocked.store(unlocked);
  state->model_loader = std::move(loader);
  state->data_folder_lock = std::move(claim.lock);
  app.manage(std::move(state));

  // An export killed in the last export folder left its temporary file beside the operator's
  // file: it goes now, not only at the next export there. So do the workbook scratch folders
  // that earlier versions' killed exports left in the system's temporary folder.
  exports::clear_last_export_folder(data_dir);
  std::error_code temp_ec;
  if (const fs::path temp_dir = fs::temp_directory_path(temp_ec); !temp_ec)
    exports::clear_old_workbook_scratch(temp_dir);

  // The LAN server starts only when lan_server.json enables it; a failure leaves it stopped and
  // start-up goes on.
  if (const LanConfig lan = load_lan_config(config_path); lan.enabled) {
    if (AppState* registered = app.state()) {
      if (auto started = restart_lan_server(app, *registered, lan.port, true); !started.ok()) {
        vxr_core::log_error("[lan_server] failed to auto-start on launch: %s", started.message().c_str());
      }
    }
  }
  return {};
}

}  // namespace

vxr_core::Status setup_app(AppHandle& app) {
  // The project-file key must be settled before any project file is read or written; a
  // malformed setting stops start-up rather than scrambling files with an unexpected key.
  if (auto key = vxr_core::project::load_project_file_key_from_env(); !key.ok()) return key.error();
  auto claim = claim_data_folder();
  if (!claim.ok()) return claim.error();
  return finish_setup(app, std::move(*claim));
}

vxr_core::Status setup_app(AppHandle& app, DataFolderClaim claim) {
  if (auto key = vxr_core::project::load_project_file_key_from_env(); !key.ok()) return key.error();
  return finish_setup(app, std::move(claim));
}

}  // namespace zelvor_app
