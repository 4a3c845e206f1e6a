/*
 * Streams one GET response into the caller's callbacks over the program's HTTP client. get refuses
 * a forbidden address, fills in the request and runs it; meanwhile BodyRelay passes the data on
 * and keeps the error of a failing callback. Afterwards get turns the outcome into one failure or
 * none, looking at the callback's error before the client's.
 */
#include "local_model/http_client.h"

#include "lib/http_client.h"

namespace zelvor_app {

namespace {

constexpr long MAX_REDIRECTS = 10;

// Passes the body on to the caller's callbacks, announcing the length before the first chunk.
struct BodyRelay {
  const ModelHttpBody* body = nullptr;
  bool started = false;
  // The relay can answer the client only true or false, so the callback's error waits here until
  // the transfer has ended.
  std::optional<vxr_core::Error> body_error;

  vxr_core::Status start(std::optional<std::uint64_t> announced) {
    started = true;
    return body->start ? body->start(announced) : vxr_core::Status{};
  }

  bool chunk(const HttpResponseInfo& info, std::string_view data) {
    if (data.empty()) return true;
    if (!started) {
      if (auto s = start(info.content_length); !s) {
        body_error = s.error();
        return false;
      }
    }
    if (body->chunk) {
      if (auto s = body->chunk(data); !s) {
        body_error = s.error();
        return false;
      }
    }
    return true;
  }
};

}  // namespace

struct ModelHttpClient::Impl {
  HttpClient client;
  ModelHttpOptions options;
};

ModelHttpClient::ModelHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Impl.
ModelHttpClient::~ModelHttpClient() = default;
ModelHttpClient::ModelHttpClient(ModelHttpClient&&) noexcept = default;
ModelHttpClient& ModelHttpClient::operator=(ModelHttpClient&&) noexcept = default;

vxr_core::Result<ModelHttpClient> ModelHttpClient::create(const ModelHttpOptions& options) {
  auto client = HttpClient::create();
  if (!client) return client.error();
  return ModelHttpClient(std::make_unique<Impl>(Impl{std::move(*client), options}));
}

std::optional<ModelHttpFailure> ModelHttpClient::get(const std::string& url, const ModelHttpBody& body) {
  if (!is_https_url(url) && !(impl_->options.allow_loopback_http && is_loopback_http_url(url))) {
    return ModelHttpFailure{false, vxr_core::Error{"refused to fetch " + url + ": only https addresses are allowed"}};
  }
  HttpRequest request;
  request.url = url;
  request.protocols = impl_->options.allow_loopback_http ? "http,https" : "https";
  request.follow_redirects = true;
  request.max_redirects = MAX_REDIRECTS;
  // Redirects must go to https even when loopback http is allowed, so a test server cannot
  // redirect to another plain http address.
  request.redirect_protocols = "https";
  request.timeout = std::chrono::seconds(impl_->options.timeout_seconds);
  request.fail_on_error_status = true;

  BodyRelay relay;
  relay.body = &body;
  HttpReceiver receiver;
  receiver.on_body = [&relay](const HttpResponseInfo& info, std::string_view data) { return relay.chunk(info, data); };
  const HttpOutcome outcome = impl_->client.perform(request, receiver);

  // Checked first because a failing callback aborts the transfer, and the outcome alone would
  // blame the client for it.
  if (relay.body_error) return ModelHttpFailure{true, *relay.body_error};
  if (outcome.end == HttpEnd::ERROR_STATUS) {
    // 503 gives "server error", 404 gives "client error".
    const std::string kind = outcome.status >= 500 ? "server error" : "client error";
    return ModelHttpFailure{false, vxr_core::Error{"HTTP status " + kind + " (" + std::to_string(outcome.status) +
                                                   ") for url (" + outcome.effective_url + ")"}};
  }
  if (outcome.end != HttpEnd::COMPLETE) {
    std::string text = outcome.error;
    if (!outcome.detail.empty()) text += ": " + outcome.detail;
    return ModelHttpFailure{false, vxr_core::Error{text + " (" + url + ")"}};
  }
  // No data arrived, so the relay has not announced the body yet. Starting it now lets the caller
  // open its file, and an empty response leaves an empty file to check rather than none.
  if (!relay.started) {
    if (auto s = relay.start(outcome.content_length); !s) return ModelHttpFailure{true, s.error()};
  }
  return std::nullopt;
}

}  // namespace zelvor_app
