// The HTTP client of the model download: streamed GET requests over HTTPS with the server's
// certificate verified, redirects followed (at most 10, HTTPS only), a total time limit per
// request, no headers or credentials of our own, over the program's HTTP client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvor_app {

struct ModelHttpOptions {
  long timeout_seconds = 3600;  // from the start of a request to the end of its body
  // Also allows plain http:// to a loopback address (127.0.0.0/8, ::1, localhost): only for a
  // test server started by a test. Every other address still needs https.
  bool allow_loopback_http = false;
};

// Receives one response body as it arrives. A failing callback aborts the transfer.
struct ModelHttpBody {
  // Called once before the first chunk, or at the end for a body without data, with the length
  // the response announced (none when it announced none).
  std::function<vxr_core::Status(std::optional<std::uint64_t> announced_length)> start;
  // Called for each chunk with data, in order.
  std::function<vxr_core::Status(std::string_view chunk)> chunk;
};

// Why a request failed: the client (connection, TLS, status 400-599, broken body, time limit)
// or one of the body callbacks, whose own error is passed on unchanged.
struct ModelHttpFailure {
  bool from_body = false;
  vxr_core::Error error;
};

class ModelHttpClient {
 public:
  // Builds the client; fails with the library's description when it cannot.
  static vxr_core::Result<ModelHttpClient> create(const ModelHttpOptions& options);
  ~ModelHttpClient();
  ModelHttpClient(ModelHttpClient&&) noexcept;
  ModelHttpClient& operator=(ModelHttpClient&&) noexcept;

  // Sends GET `url` and streams the body into `body`. A response status from 400 to 599 fails
  // with "HTTP status client error (404) for url (<url>)" (or "server error") before any body
  // callback runs. Answers nothing on success. Not thread-safe: one request at a time.
  std::optional<ModelHttpFailure> get(const std::string& url, const ModelHttpBody& body);

 private:
  struct Impl;
  explicit ModelHttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvor_app
