// The completion webhook: one JSON POST per finished recognition run to the address configured
// in lan_server.json, with download links while the LAN server runs; a Discord webhook address
// gets a chat message with one embed instead. Delivery never delays or fails the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.h"

namespace zelvor_app::lan {

struct WebhookDownloadLinks {
  std::string json, csv, xlsx;
};

inline constexpr std::chrono::milliseconds WEBHOOK_TIMEOUT{10'000};

// The three export links "http://{ip}:{port}/api/projects/{id}/export.{ext}?t={token}" (the id
// inserted as it stands).
WebhookDownloadLinks webhook_links(const std::string& ip, std::uint16_t port, const std::string& project_id,
                                   const std::string& token);

// True when the ASCII-lower-cased address contains "/api/webhooks/" and one of
// "://discord.com/", "://discordapp.com/" or ".discord.com/".
bool is_discord_webhook_url(std::string_view url);

// Whole seconds since 1970 (negative counts as 0) as "YYYY-MM-DDTHH:MM:SS+00:00".
std::string webhook_timestamp(std::int64_t seconds_since_epoch);

// The generic body: {event, projectId, projectName, summary{total, recognized, skipped, failed,
// needsReview}, download{json, csv, xlsx} (absent without links), timestamp}, compact.
std::string webhook_payload_json(const std::string& project_id, const std::string& project_name,
                                 const RunSummary& summary, const std::optional<WebhookDownloadLinks>& links,
                                 const std::string& timestamp);

// The Discord body: {"embeds":[{"color":1013358,"description":…,"title":…}],"username":"Kardelo"}.
std::string discord_body_json(const std::string& project_name, const RunSummary& summary,
                              const std::optional<WebhookDownloadLinks>& links);

// Reads lan_server.json; without a webhook address returns at once. Otherwise builds the body
// (links from the first LAN address and the running server's port and token) and starts the
// delivery on a detached thread; returns without waiting. Never fails; never logs the address.
void send_completion_webhook(AppHandle& app, const std::string& project_id, const RunSummary& summary);

// One delivery on the calling thread: POST `body` as application/json to `url`, HTTP(S) only,
// no redirect followed, `timeout` in all, the answer's body never read. A transport failure
// logs "[lan_server] webhook send failed: <curl's text>", a status outside 200..299 logs
// "[lan_server] webhook non-2xx: <code> <reason>". Neither line contains the address.
void post_webhook(const std::string& url, const std::string& body, std::chrono::milliseconds timeout = WEBHOOK_TIMEOUT);

// "404 Not Found"; "<unknown status code>" stands for the reason of a code without one.
std::string status_line_text(long code);

}  // namespace zelvor_app::lan
