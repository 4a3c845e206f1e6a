#include "lan_server/config.h"

#include <set>

#include "common/atomic_file.h"
#include "lib/json.h"

namespace zelvor_app {

namespace {

bool read_enabled(const Json& v, LanConfig& c) {
  if (!v.is_boolean()) return false;
  c.enabled = v.get<bool>();
  return true;
}

bool read_port(const Json& v, LanConfig& c) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535) return false;
  c.port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
  return true;
}

bool read_webhook(const Json& v, LanConfig& c) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  c.webhook_url = v.get<std::string>();
  return true;
}

}  // namespace

std::filesystem::path lan_config_path(const std::filesystem::path& config_path) {
  return config_path.parent_path() / "lan_server.json";
}

LanConfig parse_lan_config(const std::string& text) {
  const LanConfig defaults;
  // Duplicate members are refused: the parser callback sees every key of the top-level object.
  bool duplicate = false;
  std::set<std::string> keys;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  Json j = Json::parse(text, watch, false);
  if (j.is_discarded() || duplicate) return defaults;

  LanConfig c;
  if (j.is_object()) {
    if (auto it = j.find("enabled"); it != j.end() && !read_enabled(*it, c)) return defaults;
    if (auto it = j.find("port"); it != j.end() && !read_port(*it, c)) return defaults;
    if (auto it = j.find("webhook_url"); it != j.end() && !read_webhook(*it, c)) return defaults;
  } else if (j.is_array() && j.size() <= 3) {
    if (j.size() > 0 && !read_enabled(j[0], c)) return defaults;
    if (j.size() > 1 && !read_port(j[1], c)) return defaults;
    if (j.size() > 2 && !read_webhook(j[2], c)) return defaults;
  } else {
    return defaults;
  }
  if (c.port == 0) c.port = DEFAULT_LAN_PORT;
  return c;
}

LanConfig load_lan_config(const std::filesystem::path& config_path) {
  auto text = vxr_core::io::read_file(lan_config_path(config_path));
  if (!text.ok()) return LanConfig{};
  return parse_lan_config(*text);
}

std::string lan_config_text(const LanConfig& config) {
  Json j;
  j["enabled"] = config.enabled;
  j["port"] = config.port;
  j["webhook_url"] = config.webhook_url ? Json(*config.webhook_url) : Json(nullptr);
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

vxr_core::Status save_lan_config(const std::filesystem::path& config_path, const LanConfig& config) {
  return vxr_core::io::write_file_atomic(lan_config_path(config_path), lan_config_text(config));
}

}  // namespace zelvor_app
