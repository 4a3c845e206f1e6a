/*
 * Runs one blocking libcurl transfer per call on a handle that is reused. create() initialises the
 * library before it makes the handle; perform() then resets it, applies the request's settings,
 * runs the transfer and turns libcurl's result code into an HttpEnd. During the transfer libcurl
 * calls on_header and on_body, which reach the caller's receiver through a Transfer record on
 * perform()'s stack. A refusal by the receiver is noted in that record, so that it can be told
 * from a failure afterwards. The helpers at the end check addresses and name status codes without
 * needing a client.
 */
#include "lib/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace zelvor_app {

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Text from curl_url_get belongs to libcurl's allocator, so it goes back through curl_free, not
// delete.
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

// curl_global_init once per process, before the first handle (it is not thread-safe in every
// build of the library, so it is never raced).
CURLcode global_init() {
  // A local static is initialised once even when threads arrive together; the others wait for it.
  // A failure is kept too, so each later create() reports the same code.
  static const CURLcode CODE = curl_global_init(CURL_GLOBAL_DEFAULT);
  return CODE;
}

std::optional<std::uint64_t> content_length_of(CURL* h) {
  // libcurl reports -1 for an unknown length, which becomes nullopt; an announced length of 0 is a
  // real value and is returned as 0.
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    return static_cast<std::uint64_t>(length);
  }
  return std::nullopt;
}

// The user pointer of both callbacks. It lives only as long as one perform() call and owns neither
// pointer.
struct Transfer {
  CURL* handle = nullptr;
  const HttpReceiver* receiver = nullptr;
  bool stopped = false;  // the receiver stopped or refused the body
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The view is not null-terminated and points into libcurl's buffer, so a receiver that keeps the
  // line must copy it. n is returned even without a receiver, since a different count would abort
  // the transfer.
  if (t->receiver->on_header) t->receiver->on_header(std::string_view(data, n));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->receiver->on_body) {
    t->stopped = true;
    return 0;  // any count other than n ends the transfer
  }
  // Status and length are read again for each chunk, so the receiver can refuse a body at its
  // first piece, before storing anything.
  HttpResponseInfo info;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &info.status);
  info.content_length = content_length_of(t->handle);
  if (!t->receiver->on_body(info, std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

}  // namespace

// Held on the heap, so the address of `errors` that libcurl is given stays valid when the
// HttpClient is moved.
struct HttpClient::Impl {
  EasyHandle handle;
  char errors[CURL_ERROR_SIZE] = {};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because destroying or moving the unique_ptr needs the
// complete Impl.
HttpClient::~HttpClient() = default;
// Leaves the source without an Impl: it may be destroyed or assigned to, but perform() on it would
// dereference null.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

vxr_core::Result<HttpClient> HttpClient::create() {
  if (CURLcode code = global_init(); code != CURLE_OK) {
    return vxr_core::Error{std::string("HTTP client init failed: ") + curl_easy_strerror(code)};
  }
  auto impl = std::make_unique<Impl>();
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) return vxr_core::Error{"HTTP client init failed: curl_easy_init returned no handle"};
  return HttpClient(std::move(impl));
}

HttpOutcome HttpClient::perform(const HttpRequest& request, const HttpReceiver& receiver) {
  CURL* h = impl_->handle.get();
  curl_easy_reset(h);  // keeps the open connections, drops every option of the last request
  // Without this, a failure for which libcurl writes no message could report the previous
  // request's text as its detail.
  impl_->errors[0] = '\0';
  Transfer transfer;
  transfer.handle = h;
  transfer.receiver = &receiver;

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const std::string& line : request.headers) {
    // Append returns the head of the list, or null with the old list untouched and still owned by
    // `headers`, which frees it on the early return.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return HttpOutcome{HttpEnd::FAILED, 0, "out of memory for the request headers", "", "", {}};
    // From the second line on, `grown` is the pointer already owned. Releasing it first keeps
    // reset() from freeing the list it is about to hold.
    static_cast<void>(headers.release());
    headers.reset(grown);
  }

  // The chain stops at the first refused option and nothing is sent, so a library that cannot
  // apply the scheme limits or the certificate checks never runs the request without them.
  // VERIFYHOST 2 demands that the certificate match the host name; NOSIGNAL keeps libcurl from
  // using signals for timeouts, which suits a threaded program.
  bool configured = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.c_str()) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, impl_->errors) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
                    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
  if (configured && request.follow_redirects) {
    // With max_redirects at 0 the first redirect already fails the transfer; with 3, the fourth
    // does.
    configured = curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects) == CURLE_OK;
  }
  if (configured && !request.ca_file.empty()) {
    // The reset restored the library's default certificate directory; clearing it leaves the given
    // bundle as the file-based source of trust.
    configured = curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str()) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (configured && request.timeout.count() > 0) {
    configured = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())) == CURLE_OK;
  }
  if (configured && request.connect_timeout.count() > 0) {
    configured =
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count())) == CURLE_OK;
  }
  if (configured && request.low_speed_limit > 0 && request.low_speed_seconds > 0) {
    configured = curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_limit) == CURLE_OK &&
                 curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds) == CURLE_OK;
  }
  if (configured && !request.user_agent.empty()) {
    configured = curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str()) == CURLE_OK;
  }
  if (configured && headers) configured = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  if (configured && request.fail_on_error_status) configured = curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  if (configured && request.method == HttpMethod::POST) {
    // libcurl does not copy the body, so `request` must stay unchanged until the transfer ends.
    // The explicit size lets a body with zero bytes go out whole.
    configured =
        curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK;
  }
  if (!configured) {
    return HttpOutcome{
        HttpEnd::FAILED, 0, "HTTP client init failed: the TLS or protocol options were refused", "", "", {}};
  }

  const CURLcode code = curl_easy_perform(h);

  HttpOutcome outcome;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
  // The handle owns this string, so it is copied into the outcome.
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    outcome.effective_url = effective;
  } else {
    outcome.effective_url = request.url;
  }
  outcome.content_length = content_length_of(h);
  // A 404 ends as ERROR_STATUS when fail_on_error_status is set, otherwise as COMPLETE with status
  // 404 once its body is accepted. A write error counts as STOPPED only if on_body set the flag.
  if (code == CURLE_OK) {
    outcome.end = HttpEnd::COMPLETE;
  } else if (code == CURLE_WRITE_ERROR && transfer.stopped) {
    outcome.end = HttpEnd::STOPPED;
  } else if (code == CURLE_HTTP_RETURNED_ERROR) {
    outcome.end = HttpEnd::ERROR_STATUS;
  } else {
    outcome.end = HttpEnd::FAILED;
  }
  // This covers STOPPED as well, so a filled `error` does not by itself mean FAILED; `end`
  // decides.
  if (code != CURLE_OK) {
    outcome.error = curl_easy_strerror(code);
    outcome.detail = impl_->errors;
  }
  // The handle keeps pointers to this call's header list, body and transfer record: drop them.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  return outcome;
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view PREFIX = "https://";
  if (url.size() <= PREFIX.size()) return false;
  for (std::size_t i = 0; i < PREFIX.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != PREFIX[i]) return false;
  return true;
}

bool is_loopback_http_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme_raw, 0) != CURLUE_OK) return false;
  // Owned before the host is fetched, so a failure there still frees the scheme.
  std::unique_ptr<char, CurlTextDeleter> scheme(scheme_raw);
  if (curl_url_get(u.get(), CURLUPART_HOST, &host_raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlTextDeleter> host(host_raw);
  const std::string s = scheme.get(), h = host.get();
  if (s != "http") return false;
  return h == "localhost" || h == "[::1]" || h.rfind("127.", 0) == 0;
}

// The views refer to string literals and stay valid for the whole run. A code not listed, such as
// 299, gives an empty view.
std::string_view http_reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace zelvor_app
