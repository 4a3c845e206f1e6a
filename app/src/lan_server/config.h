// The LAN server settings stored in lan_server.json beside vlm_config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor_app {

struct LanConfig {
  bool enabled = false;
  std::uint16_t port = 9898;
  std::optional<std::string> webhook_url;
};

// Reads lan_server.json from the folder of `config_path` (the path of vlm_config.json).
// A missing, unreadable or unparsable file, and every missing key, give the defaults.
LanConfig load_lan_config(const std::filesystem::path& config_path);

}  // namespace zelvor_app
