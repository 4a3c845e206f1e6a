/*
 * Loads and saves two settings as one small JSON file and keeps the in-memory copy in step.
 * Reading goes from file bytes through the parser to a config, with defaults standing in for
 * whatever cannot be read or parsed. Each change starts from a snapshot of the memory copy,
 * replaces one member, writes the whole file, and then sets that member in memory even when the
 * write failed.
 */
#include "local_model/settings.h"

#include "common/atomic_file.h"
#include "common/log.h"
#include "lib/json.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  if (!vxr_core::text::is_valid_utf8(text)) return std::nullopt;
  VLMConfig config;
  const bool taken = read_object_or_array(text, {"active_local_model", "escalation_enabled"},
                                          RepeatedMembers::RefuseKnown, [&](std::size_t index, const Json& v) {
                                            // The index is the position in the name list above, so
                                            // `["m", true]` and the object form arrive here alike.
                                            // Returning false refuses the whole text, and members
                                            // already stored in `config` are then dropped with it.
                                            if (index == 0) {
                                              // Null is accepted for the model only and leaves it
                                              // unset; a null `escalation_enabled` fails the
                                              // boolean test below.
                                              if (v.is_null()) return true;
                                              if (!v.is_string()) return false;
                                              config.active_local_model = v.get<std::string>();
                                              return true;
                                            }
                                            if (!v.is_boolean()) return false;
                                            config.escalation_enabled = v.get<bool>();
                                            return true;
                                          });
  if (!taken) return std::nullopt;
  return config;
}

VLMConfig read_vlm_config(const fs::path& config_path) {
  auto text = vxr_core::io::read_file(config_path);
  if (!text.ok()) return {};
  return parse_vlm_config(*text).value_or(VLMConfig{});
}

std::string serialise_vlm_config(const VLMConfig& config) {
  Json j = Json::object();
  j["active_local_model"] = config.active_local_model ? Json(*config.active_local_model) : Json(nullptr);
  j["escalation_enabled"] = config.escalation_enabled;
  // Non-ASCII text is written unescaped. With `replace`, invalid UTF-8 in the model id becomes
  // U+FFFD instead of making `dump` throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

vxr_core::Status save_vlm_config(const fs::path& config_path, const VLMConfig& config) {
  std::error_code ec;
  fs::create_directories(config_path.parent_path(), ec);
  // `create_directories` also returns false when the folder already exists, so only `ec` tells a
  // failure.
  if (ec) {
    return vxr_core::io::errno_error("cannot create", config_path.parent_path(), ec.value());
  }
  return vxr_core::io::write_file_atomic(config_path, serialise_vlm_config(config));
}

void persist_active_local_model(AppState& state, const std::optional<std::string>& model_id) {
  VLMConfig next = state.vlm_config.snapshot();
  next.active_local_model = model_id;
  if (auto saved = save_vlm_config(state.config_path, next); !saved) {
    vxr_core::log_error("failed to persist active local model: %s", saved.message().c_str());
  }
  // Assigns the one member rather than storing `next`, so a change made to the other member since
  // the snapshot survives in memory.
  state.vlm_config.lock()->active_local_model = model_id;
}

void persist_escalation_enabled(AppState& state, bool enabled) {
  VLMConfig next = state.vlm_config.snapshot();
  next.escalation_enabled = enabled;
  if (auto saved = save_vlm_config(state.config_path, next); !saved) {
    vxr_core::log_error("failed to persist escalation_enabled: %s", saved.message().c_str());
  }
  state.vlm_config.lock()->escalation_enabled = enabled;
}

}  // namespace zelvor_app
