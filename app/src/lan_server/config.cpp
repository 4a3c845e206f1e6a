/*
 * Reads and writes the LAN server's settings as a small JSON file. Loading runs from the path
 * through the file's text to parse_lan_config, and any failure on the way ends in the defaults, so
 * a caller cannot tell a missing file from a damaged one. Saving reports its errors instead.
 */
#include "lan_server/config.h"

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
  // The range is checked before narrowing, as 65536 would otherwise become port 0. Negative
  // numbers and fractions are not unsigned and are refused.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 65535) return false;
  c.port = static_cast<std::uint16_t>(v.get<std::uint64_t>());
  return true;
}

bool read_webhook(const Json& v, LanConfig& c) {
  // Null counts as valid and leaves the URL unset, which is how lan_config_text writes a missing
  // one.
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
  LanConfig c;
  const bool taken = read_object_or_array(text, {"enabled", "port", "webhook_url"}, RepeatedMembers::RefuseAny,
                                          [&](std::size_t index, const Json& v) {
                                            // The index is the position in the name list above, so
                                            // the two must be changed together.
                                            switch (index) {
                                              case 0:
                                                return read_enabled(v, c);
                                              case 1:
                                                return read_port(v, c);
                                              default:
                                                return read_webhook(v, c);
                                            }
                                          });
  // Some fields may already be filled when a later one is refused, so a fresh object is returned
  // rather than c.
  if (!taken) return LanConfig{};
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
  // Invalid UTF-8 in the URL is written as U+FFFD; the default handler would throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

vxr_core::Status save_lan_config(const std::filesystem::path& config_path, const LanConfig& config) {
  return vxr_core::io::write_file_atomic(lan_config_path(config_path), lan_config_text(config));
}

}  // namespace zelvor_app
