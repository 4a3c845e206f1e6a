/*
 * Reports a finished recognition run to the webhook address in the LAN settings. The calling
 * thread gathers everything the message needs: the settings, the project's name and, when a server
 * is running and the machine has a LAN address, download links carrying that server's token. The
 * address then decides between a Discord embed and a plain JSON event. A detached thread sends the
 * finished text once, without retrying, and failures go only to the log, so the caller is never
 * held up by the network or told of the result.
 */
#include "lan_server/webhook.h"

#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/log.h"
#include "lan_server/addresses.h"
#include "lan_server/config.h"
#include "lib/http_client.h"
#include "lib/json.h"
#include "project/project_list.h"

namespace zelvor_app::lan {

namespace {

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An indent of -1 keeps the text on one line. With the replace handler, invalid UTF-8 in a project
// name becomes U+FFFD; the default handler would throw instead and no message would be sent.
template <class J>
std::string compact(const J& j) {
  return j.dump(-1, ' ', false, J::error_handler_t::replace);
}

// Reads the list anew on each call. An id that is not in it gives an empty name, which the plain
// payload sends as it is and the Discord title leaves out.
std::string project_name_of(const std::filesystem::path& projects_dir, const std::string& project_id) {
  for (const auto& info : vxr_core::project::read_project_list(projects_dir)) {
    if (info.id == project_id) return info.name;
  }
  return {};
}

}  // namespace

// The links work only as long as the server run that owns this token, because every restart makes
// a new one.
WebhookDownloadLinks webhook_links(const std::string& ip, std::uint16_t port, const std::string& project_id,
                                   const std::string& token) {
  const std::string base = "http://" + ip + ":" + std::to_string(port) + "/api/projects/" + project_id;
  return {base + "/export.json?t=" + token, base + "/export.csv?t=" + token, base + "/export.xlsx?t=" + token};
}

bool is_discord_webhook_url(std::string_view url) {
  const std::string lower = lower_ascii(url);
  if (lower.find("/api/webhooks/") == std::string::npos) return false;
  // The slash after the host keeps a longer host such as discord.com.example from matching; the
  // last test admits subdomains such as ptb.discord.com.
  return lower.find("://discord.com/") != std::string::npos || lower.find("://discordapp.com/") != std::string::npos ||
         lower.find(".discord.com/") != std::string::npos;
}

std::string webhook_timestamp(std::int64_t seconds) {
  // A clock set before the Unix epoch is reported as the epoch itself, so -5 gives the same text
  // as 0.
  if (seconds < 0) seconds = 0;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return std::string(buf, n);
}

std::string webhook_payload_json(const std::string& project_id, const std::string& project_name, const RunSummary& s,
                                 const std::optional<WebhookDownloadLinks>& links, const std::string& timestamp) {
  Json body;
  body["event"] = "recognition.completed";
  body["projectId"] = project_id;
  body["projectName"] = project_name;
  Json summary;
  summary["total"] = s.total;
  summary["recognized"] = s.recognized;
  summary["skipped"] = s.skipped;
  summary["failed"] = s.failed;
  summary["needsReview"] = s.needs_review;
  body["summary"] = std::move(summary);
  // Without links the "download" key is absent, not null.
  if (links) {
    Json download;
    download["json"] = links->json;
    download["csv"] = links->csv;
    download["xlsx"] = links->xlsx;
    body["download"] = std::move(download);
  }
  body["timestamp"] = timestamp;
  return compact(body);
}

std::string discord_body_json(const std::string& project_name, const RunSummary& s,
                              const std::optional<WebhookDownloadLinks>& links) {
  std::string description = "**總張數** " + std::to_string(s.total) + "\u3000**已辨識** " +
                            std::to_string(s.recognized) + "\u3000**需複查** " + std::to_string(s.needs_review) +
                            "\n**略過** " + std::to_string(s.skipped) + "\u3000**失敗** " + std::to_string(s.failed);
  if (links) {
    description += "\n\n下載：[JSON](" + links->json + ") ・ [CSV](" + links->csv + ") ・ [Excel](" + links->xlsx + ")";
  }
  // SortedJson writes object members in ascending key order.
  SortedJson embed;
  embed["color"] = 1013358;
  embed["description"] = description;
  embed["title"] = project_name.empty() ? std::string("辨識完成") : "辨識完成 \u00b7 " + project_name;
  SortedJson body;
  body["embeds"] = SortedJson::array({embed});
  body["username"] = "Kardelo";
  return compact(body);
}

std::string status_line_text(long code) {
  const std::string_view reason = http_reason_phrase(code);
  return std::to_string(code) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

// Blocks until the transfer ends or times out, so it belongs on a thread of its own.
void post_webhook(const std::string& url, const std::string& body, std::chrono::milliseconds timeout) {
  auto client = HttpClient::create();
  if (!client) {
    vxr_core::log_error("[lan_server] webhook send failed: the HTTP client cannot start: %s", client.message().c_str());
    return;
  }
  HttpRequest request;
  request.method = HttpMethod::POST;
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = body;
  request.protocols = "http,https";
  request.follow_redirects = false;
  request.timeout = timeout;
  // No body receiver: the answer's body is never read, its first byte ends the transfer.
  const HttpOutcome sent = client->perform(request, HttpReceiver{});
  // A refused body after a status line is the answer we asked for. Only the library's fixed text
  // for the failure is logged: its detailed messages may quote the address.
  if (sent.end != HttpEnd::COMPLETE && !(sent.end == HttpEnd::STOPPED && sent.status > 0)) {
    vxr_core::log_error("[lan_server] webhook send failed: %s", sent.error.c_str());
    return;
  }
  // Redirects are not followed, so a 302 ends here and is logged as a failure.
  if (sent.status < 200 || sent.status > 299) {
    vxr_core::log_error("[lan_server] webhook non-2xx: %s", status_line_text(sent.status).c_str());
  }
}

void send_completion_webhook(AppHandle& app, const std::string& project_id, const RunSummary& summary) {
  AppState* state = app.state();
  if (!state) return;
  const LanConfig config = load_lan_config(state->config_path);
  if (!config.webhook_url) return;
  std::string url = *config.webhook_url;
  const std::string name = project_name_of(state->projects_dir, project_id);
  std::optional<std::pair<std::uint16_t, std::string>> server;
  {
    // Port and token are copied together under the lock, so they belong to the same run; the lock
    // is released before the addresses are listed, and a restart need not wait for that.
    auto slot = state->lan_server.lock();
    if (slot->has_value()) server.emplace((*slot)->port, (*slot)->token);
  }
  std::optional<WebhookDownloadLinks> links;
  if (server) {
    const auto ips = list_lan_ipv4();
    if (!ips.empty()) links = webhook_links(ips.front(), server->first, project_id, server->second);
  }
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string body = is_discord_webhook_url(url)
                         ? discord_body_json(name, summary, links)
                         : webhook_payload_json(project_id, name, summary, links, webhook_timestamp(now.count()));
  // The thread owns both strings and touches neither the app nor its state, so it may outlive
  // them.
  std::thread([url = std::move(url), body = std::move(body)] { post_webhook(url, body); }).detach();
}

}  // namespace zelvor_app::lan
