/*
 * Makes one GET on a fresh client and sorts its end into an HTTP status or an error. Body pieces
 * pass through a filter that lets only those of a 2xx response reach the caller's callback.
 * Callers must therefore check success() as well as the result: a 404 is an answered status here,
 * not an error.
 */
#include "update/https_client.h"

#include <chrono>
#include <string_view>

#include "lib/http_client.h"

namespace zelvor_app::update {

namespace {

using vxr_core::Error;

constexpr long MAX_REDIRECTS = 5;
constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
constexpr long LOW_SPEED_LIMIT = 1;     // bytes per second ...
constexpr long LOW_SPEED_SECONDS = 60;  // ... for this long ends a stalled transfer

// A non-2xx body is drained without being delivered; its status is answered after the transfer.
// The body's announced length is the HTTP client's reading of Content-Length.
bool on_body(const BodyChunk& on_chunk, const HttpResponseInfo& info, std::string_view data) {
  if (info.status < 200 || info.status >= 300) return true;
  return on_chunk(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), info.content_length);
}

}  // namespace

vxr_core::Result<HttpsStatus> https_get(const std::string& url, const HttpsOptions& options,
                                        const BodyChunk& on_chunk) {
  // Looks only at the first address; redirect targets are held to HTTPS by redirect_protocols
  // below, so both are needed.
  if (!is_https_url(url)) return Error{"refused a non-HTTPS update address"};
  auto client = HttpClient::create();
  if (!client) return Error{"the HTTPS client could not start"};
  HttpRequest request;
  request.url = url;
  request.protocols = "https";
  request.follow_redirects = true;
  request.max_redirects = MAX_REDIRECTS;
  request.redirect_protocols = "https";
  request.ca_file = options.ca_file;
  request.connect_timeout = CONNECT_TIMEOUT;
  request.low_speed_limit = LOW_SPEED_LIMIT;
  request.low_speed_seconds = LOW_SPEED_SECONDS;
  request.user_agent = "Kardelo-updater";
  HttpReceiver receiver;
  receiver.on_body = [&on_chunk](const HttpResponseInfo& info, std::string_view data) {
    return on_body(on_chunk, info, data);
  };
  const HttpOutcome outcome = client->perform(request, receiver);
  const long code = outcome.status;
  if (outcome.end == HttpEnd::STOPPED) return Error{"the update download was stopped"};
  if (outcome.end != HttpEnd::COMPLETE) {
    // A refusal keeps its status even when its transfer breaks off: a 404 cut short answers 404,
    // while a 200 cut short, or a code of 0, falls through to the error.
    if (code != 0 && (code < 200 || code >= 300))
      return HttpsStatus{code, std::string(zelvor_app::http_reason_phrase(code))};
    return Error{std::string("update request to ") + url +
                 " failed: " + (outcome.detail.empty() ? outcome.error : outcome.detail)};
  }
  return HttpsStatus{code, std::string(zelvor_app::http_reason_phrase(code))};
}

}  // namespace zelvor_app::update
