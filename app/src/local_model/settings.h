// The local-model settings: vlm_config.json in the data folder (read at start-up, written by the
// model commands) and its in-memory copy AppState::vlm_config.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "state/app_state.h"

namespace zelvor_app {

// Parses the text of vlm_config.json: an object with the optional members
// `active_local_model` (string or null) and `escalation_enabled` (bool), other members skipped,
// or an array of up to two values in that order. None for text that is not valid UTF-8 or not
// JSON, a member of the wrong type, a member given twice, or anything after the value.
std::optional<VLMConfig> parse_vlm_config(const std::string& text);

// Reads vlm_config.json; any failure gives the defaults, silently.
VLMConfig read_vlm_config(const std::filesystem::path& config_path);

// The file text: "{", both members on lines of their own indented by two spaces, "}", with no
// line break at the end.
std::string serialise_vlm_config(const VLMConfig& config);

// Creates the missing folders above `config_path` and replaces the file atomically. Answers the
// system's text of the failed step.
vxr_core::Status save_vlm_config(const std::filesystem::path& config_path, const VLMConfig& config);

// Saves the settings with `active_local_model` replaced (a failure is only logged as
// "failed to persist active local model: <text>") and then sets it in AppState::vlm_config.
// Takes the vlm_config lock twice, never while loading; callers may hold loaded_model.
void persist_active_local_model(AppState& state, const std::optional<std::string>& model_id);

// Saves the settings with `escalation_enabled` replaced (a failure is only logged as
// "failed to persist escalation_enabled: <text>") and then sets it in AppState::vlm_config.
void persist_escalation_enabled(AppState& state, bool enabled);

}  // namespace zelvor_app
