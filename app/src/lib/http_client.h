// The program's HTTP client over libcurl: the one place that includes or links libcurl. The
// model download, the updater and the completion webhook describe each request here (address,
// schemes allowed, redirects, certificate store, time limits, body) and read the answer through
// callbacks; the rules of each caller (what counts as an error, which bodies are read, size
// caps) stay in the caller. The server's certificate and host name are always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zelvor_app {

enum class HttpMethod { GET, POST };

struct HttpRequest {
  HttpMethod method = HttpMethod::GET;
  std::string url;
  std::vector<std::string> headers;  // whole header lines, "Name: value"
  std::string body;                  // sent with POST

  std::string protocols = "https";  // the schemes the address may use, comma-separated ("http,https")
  bool follow_redirects = false;
  long max_redirects = 0;
  std::string redirect_protocols = "https";  // the schemes a redirect may lead to

  std::string ca_file;  // a CA bundle to trust instead of the system's store; empty for the system's

  std::chrono::milliseconds timeout{0};          // the whole request, body included; 0 for none
  std::chrono::milliseconds connect_timeout{0};  // 0 for the library's default
  long low_speed_limit = 0;                      // bytes per second; with low_speed_seconds, 0 for none
  long low_speed_seconds = 0;
  std::string user_agent;  // empty: no User-Agent header

  // A status from 400 up ends the transfer before any body is delivered (HttpEnd::ERROR_STATUS).
  bool fail_on_error_status = false;
};

// What is known of the response while its body arrives.
struct HttpResponseInfo {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as the library read it; none when not announced
};

struct HttpReceiver {
  // Each header line as received (the line ending included), redirect responses included; a line
  // starting with "HTTP/" begins a new response. Optional.
  std::function<void(std::string_view line)> on_header;
  // Each piece of body, in order. Answers false to stop the transfer (HttpEnd::STOPPED). Without
  // it the body is refused: its first byte stops the transfer.
  std::function<bool(const HttpResponseInfo& info, std::string_view chunk)> on_body;
};

enum class HttpEnd {
  COMPLETE,      // the whole answer arrived (any status unless fail_on_error_status)
  STOPPED,       // the receiver stopped or refused the body
  ERROR_STATUS,  // fail_on_error_status and a status from 400 up
  FAILED,        // connection, TLS, scheme, redirect, time limit or a broken answer
};

struct HttpOutcome {
  HttpEnd end = HttpEnd::FAILED;
  long status = 0;                              // the last response's status; 0 when none arrived
  std::string error;                            // the library's fixed text for a failure (never quotes the address)
  std::string detail;                           // the library's detailed message (may quote the address); may be empty
  std::string effective_url;                    // the address of the last response, after redirects
  std::optional<std::uint64_t> content_length;  // the last response's announced length
};

// One connection handle, reused across requests for keep-alive. Not thread-safe: one request at a
// time; use one client per thread.
class HttpClient {
 public:
  // Prepares the library (once per process) and a handle; fails with the library's description.
  static vxr_core::Result<HttpClient> create();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;

  // Sends `request` and hands the answer to `receiver`; blocks until the transfer ends. Each
  // request starts from the library's defaults plus the request's own settings, so nothing
  // carries over from an earlier request but the open connections.
  HttpOutcome perform(const HttpRequest& request, const HttpReceiver& receiver);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True for an address whose scheme is https (in any case) with something after "https://": the
// one check of every caller that must not leave HTTPS.
bool is_https_url(std::string_view url);

// True for an http:// address whose host is a loopback address (127.0.0.0/8, [::1], localhost),
// read with the library's own URL parser so it decides as a request would.
bool is_loopback_http_url(const std::string& url);

// The standard reason phrase of an HTTP status code ("" for a code without one).
std::string_view http_reason_phrase(long code);

}  // namespace zelvor_app
