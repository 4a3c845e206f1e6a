// The LAN server settings stored in lan_server.json beside vlm_config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace zelvor_app {

inline constexpr std::uint16_t DEFAULT_LAN_PORT = 9898;

struct LanConfig {
  bool enabled = false;
  std::uint16_t port = DEFAULT_LAN_PORT;
  std::optional<std::string> webhook_url;
};

// The path of lan_server.json: `config_path` (the path of vlm_config.json) with its last
// component replaced.
std::filesystem::path lan_config_path(const std::filesystem::path& config_path);

// Parses the text of lan_server.json. Never fails: text that is not JSON, trailing text, a
// member of the wrong type (also a port outside 0..65535), or a member given twice give every
// field its default; a missing member gives that field its default; other keys are skipped.
// An array of up to three values is read in field order. A port of 0 (only reachable by a hand
// edit, since saving turns 0 into the default) is read as DEFAULT_LAN_PORT, so the server, the
// status and the address shown always agree on the port actually used.
LanConfig parse_lan_config(const std::string& text);

// Reads lan_server.json beside `config_path` with parse_lan_config; a missing or unreadable file
// gives the defaults. Never fails. Thread-safe.
LanConfig load_lan_config(const std::filesystem::path& config_path);

// The file text: pretty JSON with a two-space indent, members enabled, port, webhook_url in that
// order, no line break after the closing brace.
std::string lan_config_text(const LanConfig& config);

// Replaces lan_server.json beside `config_path` atomically. Errors carry the system's text.
vxr_core::Status save_lan_config(const std::filesystem::path& config_path, const LanConfig& config);

}  // namespace zelvor_app
