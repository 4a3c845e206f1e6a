/*
 * Joins three sources that can disagree: the saved settings, the server held in AppState and the
 * machine's present addresses. No copy of the settings is kept here; each command reads the file
 * afresh. A value in the lan_server slot is the sign that a server runs, and its token is what the
 * access URL needs. A change of settings goes through check, save, restart and status in that
 * order, so the answer describes the state after the restart.
 */
#include "lan_server/lan_commands.h"

#include <algorithm>

#include "auth/pin.h"
#include "lan_server/addresses.h"
#include "lan_server/config.h"
#include "lan_server/qr.h"
#include "lan_server/server.h"
#include "lan_server/webhook.h"
#include "processing/start.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace {

// The guard in `slot` holds the lock until the return, after the token has been copied into the
// result. Callers therefore work on their own string and do no file reading or QR drawing under
// the lock, and the copy stays usable if the server is replaced meanwhile. No value means no
// server is running.
std::optional<std::string> running_token(AppState& state) {
  auto slot = state.lan_server.lock();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->token;
}

}  // namespace

// The token goes in without percent-encoding, so it must hold only characters that may stand in a
// query. The parameter has to be named `t`, as the mobile page reads it from its own address under
// that name.
std::string lan_access_url(const std::string& ip, std::uint16_t port, const std::string& token) {
  return "http://" + ip + ":" + std::to_string(port) + "/?t=" + token;
}

// The token is fetched once, so `running` and `url` in one answer rest on the same moment.
// `enabled` comes from the file and `running` from the slot, so the two can differ, for example
// when the server is enabled but did not start.
Json build_lan_status(AppState& state) {
  const LanConfig config = load_lan_config(state.config_path);
  const std::optional<std::string> token = running_token(state);
  const std::vector<std::string> ips = lan::list_lan_ipv4();
  std::string url;
  if (token && !ips.empty()) url = lan_access_url(ips.front(), config.port, *token);
  Json status;
  status["enabled"] = config.enabled;
  status["running"] = token.has_value();
  status["port"] = config.port;
  // An absent webhook becomes the empty string here, while lan_get_config answers null for it.
  status["webhookUrl"] = config.webhook_url.value_or("");
  status["ips"] = ips;
  status["url"] = url;
  // The check for an empty URL is needed because render_qr_svg draws a valid symbol even for empty
  // text; without it the page would get a code that leads nowhere.
  status["qrSvg"] = url.empty() ? std::string() : lan::render_qr_svg(url);
  // Without a PIN the answer is false whatever the unlocked flag says.
  status["locked"] = pin_is_set(state.data_dir) && !state.unlocked.load();
  return status;
}

// Each step returns on failure, so how much has changed depends on where it stops: a refused
// webhook address changes nothing, a failed save leaves the running server alone, and a failed
// restart comes after the new settings are already in the file.
Result<Json> lan_set_config(AppHandle& app, AppState& state, bool enabled, std::uint16_t port,
                            const std::optional<std::string>& webhook_url) {
  std::optional<std::string> webhook;
  if (webhook_url) {
    std::string trimmed = vxr_core::text::trim(vxr_core::text::sanitize_utf8(*webhook_url));
    if (!trimmed.empty()) {
      if (trimmed.rfind("http://", 0) != 0 && trimmed.rfind("https://", 0) != 0) {
        return Error{"Webhook URL 必須以 http:// 或 https:// 開頭"};
      }
      webhook = std::move(trimmed);
    }
  }
  // Replaced before the save and the restart, so the file and the server get the same real port
  // and 0 is never stored from here.
  if (port == 0) port = DEFAULT_LAN_PORT;
  if (auto saved = save_lan_config(state.config_path, LanConfig{enabled, port, webhook}); !saved.ok()) {
    return saved.error();
  }
  if (auto restarted = restart_lan_server(app, state, port, enabled); !restarted.ok()) return restarted.error();
  // Reads the file and the slot again instead of reusing the arguments, so the page sees what was
  // actually saved and whether a server now runs.
  return build_lan_status(state);
}

// The bodies capture nothing: state, app and arguments reach them through the CommandCall. Each
// body dereferences `c.state`, and each entry sets `uses_state` accordingly.
void register_lan_commands(CommandTable& table) {
  // A finished recognition run reports to the webhook address of the LAN settings.
  processing::set_run_finished_hook(lan::send_completion_webhook);

  table.add({.name = "lan_get_config", .uses_state = true, .body = [](CommandCall& c) {
               const LanConfig config = load_lan_config(c.state->config_path);
               Json answer;
               answer["enabled"] = config.enabled;
               answer["port"] = config.port;
               // Null tells the page that no webhook is set. The key is `webhook_url` here but
               // `webhookUrl` in the status record and in the parameters of lan_set_config.
               answer["webhook_url"] = config.webhook_url ? Json(*config.webhook_url) : Json(nullptr);
               return Reply::success(std::move(answer));
             }});
  // The names and kinds in `params` must agree with the lookups in the body: "enabled" as a flag,
  // "port" as a port, "webhookUrl" as optional text.
  table.add({.name = "lan_set_config",
             .params = {{"enabled", ArgKind::Flag}, {"port", ArgKind::Port}, {"webhookUrl", ArgKind::OptionalText}},
             .uses_state = true,
             .body = [](CommandCall& c) {
               auto status = lan_set_config(c.app, *c.state, c.args.flag("enabled"), c.args.port("port"),
                                            c.args.optional_text("webhookUrl"));
               if (!status.ok()) return Reply::failure(status.message());
               return Reply::success(std::move(*status));
             }});
  table.add({.name = "lan_status", .uses_state = true, .body = [](CommandCall& c) {
               return Reply::success(build_lan_status(*c.state));
             }});
  table.add({.name = "lan_qr", .params = {{"ip", ArgKind::Text}}, .uses_state = true, .body = [](CommandCall& c) {
               const std::string& ip = c.args.text("ip");
               const auto ips = lan::list_lan_ipv4();
               // The address must be one the machine has right now, which also keeps arbitrary
               // text from the caller out of the URL. This is checked before the server, so an
               // unknown address gets this message even while no server runs.
               if (std::find(ips.begin(), ips.end(), ip) == ips.end()) return Reply::failure("未知的區網位址");
               const LanConfig config = load_lan_config(c.state->config_path);
               const auto token = running_token(*c.state);
               // Unlike the status, which leaves its URL empty, this command fails without a
               // server, as there is no token to put in the code.
               if (!token) return Reply::failure("區網伺服器未在執行");
               const std::string url = lan_access_url(ip, config.port, *token);
               Json answer;
               answer["url"] = url;
               answer["qrSvg"] = lan::render_qr_svg(url);
               return Reply::success(std::move(answer));
             }});
}

}  // namespace zelvor_app
