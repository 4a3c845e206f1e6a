// The local-model settings file (vlm_config.json) and the model manifest
// (local_models/manifest.json): what is downloaded, downloading or failed.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "lib/app_handle.h"
#include "state/app_state.h"

namespace zelvor_app {

inline constexpr const char* BUILTIN_ENGINE_ID = "ppocr-v6";
inline constexpr const char* UPGRADE_MODEL_ID = "qwen3-vl-2b-q8";

struct ModelStatus {
  enum class Kind { NotDownloaded, Downloading, Downloaded, Error };
  Kind kind = Kind::NotDownloaded;
  std::string error;  // the failure text when kind == Error

  bool operator==(const ModelStatus&) const = default;
};

// "NotDownloaded", "Downloading", "Downloaded" or {"Error": text}.
Json model_status_json(const ModelStatus& s);

using Manifest = std::map<std::string, ModelStatus>;

// The manifest of the models folder; missing, unreadable or unparsable gives an empty one.
Manifest read_manifest(const std::filesystem::path& models_dir);
// Sets one model's status and rewrites the whole manifest (pretty-printed).
vxr_core::Status set_model_status(const std::filesystem::path& models_dir, const std::string& model_id,
                                  const ModelStatus& status);
// The model's status; NotDownloaded when the manifest or the id is missing.
ModelStatus model_status(const std::filesystem::path& models_dir, const std::string& model_id);
std::filesystem::path model_dir(const std::filesystem::path& models_dir, const std::string& model_id);

// Reads vlm_config.json. Missing, unreadable, non-UTF-8, invalid JSON, a wrong type (null for
// escalation_enabled included), a known key named twice, or anything after the value: none.
std::optional<VLMConfig> parse_vlm_config(const std::string& text);
VLMConfig read_vlm_config(const std::filesystem::path& config_path);
// Writes vlm_config.json pretty-printed, creating the folder when missing.
vxr_core::Status write_vlm_config(const std::filesystem::path& config_path, const VLMConfig& config);

// Records the active model id in vlm_config.json (a failure goes to stderr only) and in memory.
void persist_active_local_model(AppState& state, const std::optional<std::string>& model_id);

// Loads a catalogue model for inference. The inference backend is not part of this build yet,
// so every load fails and the callers behave as when no model is downloaded.
Result<std::shared_ptr<LocalModel>> load_local_model(const std::filesystem::path& models_dir,
                                                     const std::string& model_id);

}  // namespace zelvor_app
