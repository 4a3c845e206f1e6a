// HTTPS requests of the updater over the program's HTTP client:
// HTTPS only, redirects only to HTTPS, the peer's certificate and host name always verified.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace zelvor_app::update {

struct HttpsOptions {
  // A CA bundle to trust instead of the system's (a test feed's own certificate); empty for the
  // system's store.
  std::string ca_file;
};

// One piece of a response body, with the body's announced length (Content-Length as the HTTP
// client read it, or none). Answers false to abort the transfer.
using BodyChunk = std::function<bool(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> total)>;

struct HttpsStatus {
  long code = 0;
  std::string reason;  // the standard reason phrase of the code ("Not Found")
  bool success() const { return code >= 200 && code < 300; }
};

// GETs `url` and streams a 2xx body to `on_chunk`, one call per piece received. A response
// outside the 2xx range delivers no piece and answers its status. Network and TLS failures, a
// URL that is not https, and an abort by `on_chunk` are errors (an abort answers `abort_error`
// when set by the caller through `on_chunk`'s owner).
vxr_core::Result<HttpsStatus> https_get(const std::string& url, const HttpsOptions& options, const BodyChunk& on_chunk);

}  // namespace zelvor_app::update
