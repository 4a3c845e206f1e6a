// The settings page's commands of the LAN server: lan_get_config, lan_set_config, lan_status and
// lan_qr, and the status record they answer. Registering them also hands the end of every
// recognition run to the completion webhook.
#pragma once

#include <string>

#include "lib/app_handle.h"
#include "lib/dispatcher.h"

namespace zelvor_app {

// LanStatus: {enabled, running, port, webhookUrl, ips, url, qrSvg, locked} from lan_server.json,
// the running server's token (copied under the lan_server lock), the address list and the PIN
// lock. The URL uses the file's port and the first address; it is empty when no server runs or
// no address is known. Thread-safe.
Json build_lan_status(AppState& state);

// The access URL "http://{ip}:{port}/?t={token}".
std::string lan_access_url(const std::string& ip, std::uint16_t port, const std::string& token);

// lan_set_config's checks and writes: the trimmed webhook address (none when absent or blank;
// "Webhook URL 必須以 http:// 或 https:// 開頭" unless it begins with one of them), port 0 as
// the default port, lan_server.json written, then the server restarted. Answers the status or
// the error text.
Result<Json> lan_set_config(AppHandle& app, AppState& state, bool enabled, std::uint16_t port,
                            const std::optional<std::string>& webhook_url);

// Registers the four commands and installs the completion webhook as the hook every finished
// recognition run reports to (processing::set_run_finished_hook).
void register_lan_commands(CommandTable& table);

}  // namespace zelvor_app
