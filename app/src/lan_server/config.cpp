#include "lan_server/config.h"

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"

namespace zelvor_app {

LanConfig load_lan_config(const std::filesystem::path& config_path) {
  LanConfig defaults;
  auto text = vxr_core::io::read_file(config_path.parent_path() / "lan_server.json");
  if (!text.ok()) return defaults;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return defaults;
  LanConfig c;
  if (j.contains("enabled")) {
    if (!j["enabled"].is_boolean()) return defaults;
    c.enabled = j["enabled"].get<bool>();
  }
  if (j.contains("port")) {
    if (!j["port"].is_number_unsigned() || j["port"].get<std::uint64_t>() > 65535) return defaults;
    c.port = static_cast<std::uint16_t>(j["port"].get<std::uint64_t>());
  }
  if (j.contains("webhook_url") && !j["webhook_url"].is_null()) {
    if (!j["webhook_url"].is_string()) return defaults;
    c.webhook_url = j["webhook_url"].get<std::string>();
  }
  return c;
}

}  // namespace zelvor_app
