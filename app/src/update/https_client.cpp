#include "update/https_client.h"

#include <cctype>
#include <chrono>
#include <string_view>

#include "lib/http_client.h"

namespace zelvor_app::update {

namespace {

using vxr_core::Error;

bool is_https(const std::string& url) {
  static const std::string PREFIX = "https://";
  if (url.size() <= PREFIX.size()) return false;
  for (std::size_t i = 0; i < PREFIX.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != PREFIX[i]) return false;
  return true;
}

constexpr long MAX_REDIRECTS = 5;
constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
constexpr long LOW_SPEED_LIMIT = 1;     // bytes per second ...
constexpr long LOW_SPEED_SECONDS = 60;  // ... for this long ends a stalled transfer

struct Transfer {
  const BodyChunk* on_chunk = nullptr;
  std::optional<std::uint64_t> total;
};

// Header lines of each response (redirects included): the status line starts a new response.
void on_header(Transfer& t, std::string_view data) {
  std::string line(data);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t.total.reset();
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string name = line.substr(0, colon);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name != "content-length") return;
  std::string value = line.substr(colon + 1);
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  // Only a plain decimal number counts; anything else leaves the length unknown.
  std::uint64_t v = 0;
  bool ok = !value.empty() && value.size() <= 19;
  for (char c : value) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (ok)
    t.total = v;
  else
    t.total.reset();
}

// A non-2xx body is drained without being delivered; its status is answered after the transfer.
bool on_body(Transfer& t, const HttpResponseInfo& info, std::string_view data) {
  if (info.status < 200 || info.status >= 300) return true;
  return (*t.on_chunk)(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), t.total);
}

}  // namespace

vxr_core::Result<HttpsStatus> https_get(const std::string& url, const HttpsOptions& options,
                                        const BodyChunk& on_chunk) {
  if (!is_https(url)) return Error{"refused a non-HTTPS update address"};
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
  Transfer t;
  t.on_chunk = &on_chunk;
  HttpReceiver receiver;
  receiver.on_header = [&t](std::string_view line) { on_header(t, line); };
  receiver.on_body = [&t](const HttpResponseInfo& info, std::string_view data) { return on_body(t, info, data); };
  const HttpOutcome outcome = client->perform(request, receiver);
  const long code = outcome.status;
  if (outcome.end == HttpEnd::STOPPED) return Error{"the update download was stopped"};
  if (outcome.end != HttpEnd::COMPLETE) {
    if (code != 0 && (code < 200 || code >= 300))
      return HttpsStatus{code, std::string(zelvor_app::http_reason_phrase(code))};
    return Error{std::string("update request to ") + url +
                 " failed: " + (outcome.detail.empty() ? outcome.error : outcome.detail)};
  }
  return HttpsStatus{code, std::string(zelvor_app::http_reason_phrase(code))};
}

}  // namespace zelvor_app::update
