#include "local_model/settings.h"

#include <set>

#include "common/atomic_file.h"
#include "common/log.h"
#include "lib/json.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  if (!vxr_core::text::is_valid_utf8(text)) return std::nullopt;
  // A known member named twice spoils the file; the parser itself would keep the last one, so
  // count the top-level keys as they go by. Unknown members may repeat.
  std::set<std::string> seen;
  bool duplicate = false;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& k = parsed.get_ref<const std::string&>();
      if ((k == "active_local_model" || k == "escalation_enabled") && !seen.insert(k).second) duplicate = true;
    }
    return true;
  };
  Json j = Json::parse(text, callback, false);
  if (j.is_discarded() || duplicate) return std::nullopt;

  VLMConfig config;
  auto read_active = [&](const Json& v) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    config.active_local_model = v.get<std::string>();
    return true;
  };
  auto read_escalation = [&](const Json& v) {
    if (!v.is_boolean()) return false;
    config.escalation_enabled = v.get<bool>();
    return true;
  };
  if (j.is_object()) {
    if (j.contains("active_local_model") && !read_active(j["active_local_model"])) return std::nullopt;
    if (j.contains("escalation_enabled") && !read_escalation(j["escalation_enabled"])) return std::nullopt;
    return config;
  }
  if (j.is_array()) {
    if (j.size() > 2) return std::nullopt;
    if (j.size() >= 1 && !read_active(j[0])) return std::nullopt;
    if (j.size() == 2 && !read_escalation(j[1])) return std::nullopt;
    return config;
  }
  return std::nullopt;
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
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

vxr_core::Status save_vlm_config(const fs::path& config_path, const VLMConfig& config) {
  std::error_code ec;
  fs::create_directories(config_path.parent_path(), ec);
  if (ec) {
    return vxr_core::Error{vxr_core::io::describe_errno("cannot create", config_path.parent_path(), ec.value()),
                           ec.value()};
  }
  return vxr_core::io::write_file_atomic(config_path, serialise_vlm_config(config));
}

void persist_active_local_model(AppState& state, const std::optional<std::string>& model_id) {
  VLMConfig next = state.vlm_config.snapshot();
  next.active_local_model = model_id;
  if (auto saved = save_vlm_config(state.config_path, next); !saved) {
    vxr_core::log_error("failed to persist active local model: %s", saved.message().c_str());
  }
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
