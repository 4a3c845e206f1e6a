#include "local_model/manifest.h"

#include <cstdio>
#include <set>

#include "common/atomic_file.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

Json model_status_json(const ModelStatus& s) {
  switch (s.kind) {
    case ModelStatus::Kind::NotDownloaded: return "NotDownloaded";
    case ModelStatus::Kind::Downloading: return "Downloading";
    case ModelStatus::Kind::Downloaded: return "Downloaded";
    case ModelStatus::Kind::Error: {
      Json o = Json::object();
      o["Error"] = s.error;
      return o;
    }
  }
  return "NotDownloaded";
}

namespace {

std::optional<ModelStatus> model_status_from_json(const Json& j) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "NotDownloaded") return ModelStatus{ModelStatus::Kind::NotDownloaded, {}};
    if (s == "Downloading") return ModelStatus{ModelStatus::Kind::Downloading, {}};
    if (s == "Downloaded") return ModelStatus{ModelStatus::Kind::Downloaded, {}};
    return std::nullopt;
  }
  if (j.is_object() && j.size() == 1 && j.contains("Error") && j["Error"].is_string()) {
    return ModelStatus{ModelStatus::Kind::Error, j["Error"].get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace

Manifest read_manifest(const fs::path& models_dir) {
  auto text = vxr_core::io::read_file(models_dir / "manifest.json");
  if (!text.ok()) return {};
  Json j = Json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  Manifest m;
  for (const auto& [id, value] : j.items()) {
    auto status = model_status_from_json(value);
    if (!status) return {};  // one bad entry makes the whole manifest unparsable
    m[id] = *status;
  }
  return m;
}

vxr_core::Status set_model_status(const fs::path& models_dir, const std::string& model_id,
                                  const ModelStatus& status) {
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return vxr_core::Error{vxr_core::io::describe_errno("cannot create", models_dir, ec.value())};
  Manifest m = read_manifest(models_dir);
  m[model_id] = status;
  Json j = Json::object();
  for (const auto& [id, s] : m) j[id] = model_status_json(s);
  return vxr_core::io::write_file_atomic(models_dir / "manifest.json", j.dump(2));
}

ModelStatus model_status(const fs::path& models_dir, const std::string& model_id) {
  Manifest m = read_manifest(models_dir);
  auto it = m.find(model_id);
  return it == m.end() ? ModelStatus{} : it->second;
}

fs::path model_dir(const fs::path& models_dir, const std::string& model_id) { return models_dir / model_id; }

// ---- vlm_config.json -----------------------------------------------------------------------

std::optional<VLMConfig> parse_vlm_config(const std::string& text) {
  if (!vxr_core::text::is_valid_utf8(text)) return std::nullopt;
  // Count the known keys of the top-level object as the parser meets them: a known key named
  // twice makes the file invalid, as do unknown keys only when they break the JSON itself.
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

vxr_core::Status write_vlm_config(const fs::path& config_path, const VLMConfig& config) {
  std::error_code ec;
  fs::create_directories(config_path.parent_path(), ec);
  if (ec) return vxr_core::Error{vxr_core::io::describe_errno("cannot create", config_path.parent_path(), ec.value())};
  Json j = Json::object();
  j["active_local_model"] = config.active_local_model ? Json(*config.active_local_model) : Json(nullptr);
  j["escalation_enabled"] = config.escalation_enabled;
  return vxr_core::io::write_file_atomic(config_path, j.dump(2));
}

void persist_active_local_model(AppState& state, const std::optional<std::string>& model_id) {
  VLMConfig next = state.vlm_config.snapshot();
  next.active_local_model = model_id;
  if (auto written = write_vlm_config(state.config_path, next); !written) {
    std::fprintf(stderr, "failed to persist active local model: %s\n", written.message().c_str());
  }
  state.vlm_config.lock()->active_local_model = model_id;
}

Result<std::shared_ptr<LocalModel>> load_local_model(const fs::path& models_dir, const std::string& model_id) {
  if (model_id != UPGRADE_MODEL_ID) return vxr_core::Error{"Model not found: " + model_id};
  if (model_status(models_dir, model_id).kind != ModelStatus::Kind::Downloaded) {
    return vxr_core::Error{"Model not downloaded: " + model_id};
  }
  return vxr_core::Error{"model load: the local inference backend is not part of this build"};
}

}  // namespace zelvor_app
