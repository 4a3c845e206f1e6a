#include "local_model/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace zelvor_app {

namespace {

constexpr long MAX_REDIRECTS = 10;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// curl_global_init once per process, before the first handle (it is not thread-safe in every
// build of the library, so it is never raced).
CURLcode global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// True for http:// addresses whose host is a loopback address.
bool is_loopback_http(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextDeleter> scheme(scheme_raw);
  if (curl_url_get(u.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextDeleter> host(host_raw);
  const std::string s = scheme.get(), h = host.get();
  if (s != "http") return false;
  return h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

struct Transfer {
  const ModelHttpBody* body = nullptr;
  CURL* handle = nullptr;
  bool started = false;
  std::optional<vxr_core::Error> body_error;

  vxr_core::Status start() {
    started = true;
    curl_off_t length = -1;
    std::optional<std::uint64_t> announced;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      announced = static_cast<std::uint64_t>(length);
    }
    return body->start ? body->start(announced) : vxr_core::Status{};
  }
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n == 0) return 0;
  if (!t->started) {
    if (auto s = t->start(); !s) {
      t->body_error = s.error();
      return 0;  // any count other than n aborts the transfer
    }
  }
  if (t->body->chunk) {
    if (auto s = t->body->chunk(std::string_view(data, n)); !s) {
      t->body_error = s.error();
      return 0;
    }
  }
  return n;
}

}  // namespace

struct ModelHttpClient::Impl {
  EasyHandle handle;
  ModelHttpOptions options;
  char errors[CURL_ERROR_SIZE] = {};
};

ModelHttpClient::ModelHttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ModelHttpClient::~ModelHttpClient() = default;
ModelHttpClient::ModelHttpClient(ModelHttpClient&&) noexcept = default;
ModelHttpClient& ModelHttpClient::operator=(ModelHttpClient&&) noexcept = default;

vxr_core::Result<ModelHttpClient> ModelHttpClient::create(const ModelHttpOptions& options) {
  if (CURLcode code = global_init(); code != CURLE_OK) {
    return vxr_core::Error{std::string("HTTP client init failed: ") + curl_easy_strerror(code)};
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) return vxr_core::Error{"HTTP client init failed: curl_easy_init returned no handle"};
  CURL* h = impl->handle.get();
  const char* protocols = options.allow_loopback_http ? "http,https" : "https";
  const bool configured =
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT, options.timeout_seconds) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl->errors) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data) == CURLE_OK;
  if (!configured) return vxr_core::Error{"HTTP client init failed: the TLS or protocol options were refused"};
  return ModelHttpClient(std::move(impl));
}

std::optional<ModelHttpFailure> ModelHttpClient::get(const std::string& url, const ModelHttpBody& body) {
  CURL* h = impl_->handle.get();
  if (url.rfind("https://", 0) != 0 && !(impl_->options.allow_loopback_http && is_loopback_http(url))) {
    return ModelHttpFailure{false, vxr_core::Error{"refused to fetch " + url + ": only https addresses are allowed"}};
  }
  Transfer transfer;
  transfer.body = &body;
  transfer.handle = h;
  impl_->errors[0] = '\0';
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

  if (transfer.body_error) return ModelHttpFailure{true, *transfer.body_error};
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    const std::string kind = status >= 500 ? "server error" : "client error";
    return ModelHttpFailure{false, vxr_core::Error{"HTTP status " + kind + " (" + std::to_string(status) +
                                                   ") for url (" + (effective ? effective : url) + ")"}};
  }
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (impl_->errors[0] != '\0') text += std::string(": ") + impl_->errors;
    return ModelHttpFailure{false, vxr_core::Error{text + " (" + url + ")"}};
  }
  if (!transfer.started) {
    if (auto s = transfer.start(); !s) return ModelHttpFailure{true, s.error()};
  }
  return std::nullopt;
}

}  // namespace zelvor_app
