/*
 * Keeps yes/no preferences as small files in the data folder and exposes them, together with a few
 * desktop actions, as commands. One flag is judged by its content and the other by mere existence,
 * while both are written through the same helper. A web link passes the address check before it
 * reaches the desktop, and a refusal goes back to the caller as the reply.
 */
#include "preferences/preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>

#include "common/atomic_file.h"
#include "common/log.h"
#include "lib/dispatcher.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

bool read_notifications_enabled(const fs::path& data_dir) {
  std::ifstream in(data_dir / ".pref_notifications_enabled", std::ios::binary);
  if (!in) return true;
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty file is no read error: it gives an empty string, which falls through to the default
  // at the end.
  if (in.bad()) return true;
  const std::string content = buf.str();
  if (!vxr_core::text::is_valid_utf8(content)) return true;
  const std::string trimmed = vxr_core::text::trim(content);
  // Only a single byte is judged, so "0" followed by a line break is off, while "00" or "false"
  // stays on.
  if (trimmed.size() == 1) return trimmed[0] != '0';
  return true;
}

bool is_onboarding_done(const fs::path& data_dir) {
  struct stat st {};
  // The content is never looked at, so a file holding "0" counts as done too. Any `stat` failure,
  // not just a missing file, reads as not done.
  return ::stat((data_dir / ".pref_onboarding_done").c_str(), &st) == 0;
}

vxr_core::Status write_pref_flag(const fs::path& data_dir, const std::string& key, const std::string& content) {
  // The key "onboarding_done" gives ".pref_onboarding_done"; the readers above spell these names
  // out, so a renamed key must be changed there as well.
  const fs::path path = data_dir / (".pref_" + key);
  // The pages show the operating system's text and the file: "<strerror> (<path>)".
  if (auto written = vxr_core::io::write_file_plain(path, content); !written) {
    // The message is rebuilt from the error number, and the number itself is passed on unchanged.
    return vxr_core::Error{std::string(std::strerror(written.error().code)) + " (" + path.string() + ")",
                           written.error().code};
  }
  return {};
}

vxr_core::Status check_external_url(const std::string& url) {
  const vxr_core::Error refused{"只能開啟 http:// 或 https:// 網址"};
  auto colon = url.find(':');
  if (colon == std::string::npos) return refused;
  std::string scheme = url.substr(0, colon);
  // The cast to unsigned char is needed because `std::tolower` is undefined for negative values,
  // which bytes above 0x7f can be where char is signed.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return refused;
  // A colon at the very end is no problem: the start then equals the length, which `compare`
  // allows, and the empty remainder does not match. Passing this test also guarantees that `colon
  // + 3` below is within the string.
  if (url.compare(colon + 1, 2, "//") != 0) return refused;
  const std::string rest = url.substr(colon + 3);
  // With no path, query or fragment this is `npos`, and `substr` then takes the whole rest.
  const auto host_end = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, host_end);
  const auto at = authority.rfind('@');
  const std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host[0] == ':') return refused;
  // Runs over the whole address, not just the host. Bytes above 0x7f pass, so unescaped non-ASCII
  // characters are accepted.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refused;  // no white space or control characters
  }
  return {};
}

// ---- commands ------------------------------------------------------------------------------

void register_preference_commands(CommandTable& table) {
  table.add({.name = "is_onboarding_done", .uses_state = true, .body = [](CommandCall& c) {
               return Reply::success(is_onboarding_done(c.state->data_dir));
             }});
  table.add({.name = "mark_onboarding_done", .uses_state = true, .body = [](CommandCall& c) {
               // The "1" is only filler, since the file's existence is what `is_onboarding_done`
               // tests.
               return reply_from(write_pref_flag(c.state->data_dir, "onboarding_done", "1"));
             }});
  table.add({.name = "get_notifications_enabled", .uses_state = true, .body = [](CommandCall& c) {
               return Reply::success(read_notifications_enabled(c.state->data_dir));
             }});
  table.add({.name = "set_notifications_enabled",
             .params = {{"enabled", ArgKind::Flag}},
             .uses_state = true,
             .body = [](CommandCall& c) {
               // Writes the "0" that `read_notifications_enabled` takes as off.
               return reply_from(
                   write_pref_flag(c.state->data_dir, "notifications_enabled", c.args.flag("enabled") ? "1" : "0"));
             }});
  table.add({.name = "open_external_url", .params = {{"url", ArgKind::Text}}, .body = [](CommandCall& c) {
               const std::string& url = c.args.text("url");
               if (auto ok = check_external_url(url); !ok) return reply_from(ok);
               return reply_from(c.app.desktop().open_uri(url));
             }});
  table.add({.name = "open_notification_settings", .body = [](CommandCall& c) {
               // A failure is only logged; the caller gets a null success either way.
               if (auto opened = c.app.desktop().open_notification_settings(); !opened) {
                 vxr_core::log_warn("open notification settings failed: %s", opened.message().c_str());
               }
               return Reply::success(nullptr);
             }});
  table.add({.name = "notification_permission",
             .body = [](CommandCall& c) { return Reply::success(c.app.desktop().notification_permission()); }});
}

}  // namespace zelvor_app
