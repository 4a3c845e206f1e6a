// The byte stream of one request on a LAN server connection, as the HTTP parser reads it: first
// the head (due by its deadline, at most `max_head_bytes`), then exactly the request's body,
// framed here (lan::body_framing, lan::ChunkedDecoder): a chunked body is handed over as a body
// that ends where its chunks end, a request without framing as having no body. Every body byte
// is counted and the read fails once past LAN_BODY_LIMIT, whatever the framing;
// lan::MultipartPosition tells the upload route whether that happened inside a part or between
// parts.
//
// A body must keep coming: each read waits at most `read_timeout`, the whole body must arrive
// within `body_deadline`, and in every `rate_window` from its first read at least
// `min_window_bytes` must arrive, so a client that sends a byte now and then cannot hold a body
// place for long. While the body places are contested (another body waits for one), a body
// that has come at less than that rate on average since its first read, for at least
// `contested_grace`, is closed at once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_server/body.h"
#include "lan_server/connection.h"

namespace zelvor_app::lan {

struct StreamLimits {
  std::size_t max_head_bytes = 64 * 1024;
  std::chrono::milliseconds read_timeout{10'000};
  std::chrono::milliseconds write_timeout{10'000};
  std::chrono::milliseconds body_deadline{5 * 60'000};
  // 8 KiB a second on average over each ten seconds: far below a phone on a weak Wi-Fi link.
  std::chrono::milliseconds rate_window{10'000};
  std::size_t min_window_bytes = 80 * 1024;
  std::chrono::milliseconds contested_grace{500};
  // How often a body that waits for bytes looks whether the places are contested.
  std::chrono::milliseconds contested_check{250};
};

class RequestStream {
 public:
  // `contested`: the gate's flag that another body waits for a place; none, never contested.
  RequestStream(Connection& c, StreamLimits limits, const std::atomic<bool>* contested = nullptr)
      : c_(c), limits_(limits), contested_(contested) {}

  Connection& connection() { return c_; }

  // A new request begins: its head is read next, due by `head_deadline`.
  void begin_request(Clock::time_point head_deadline);

  // The head is parsed: works out the body's framing from the values of every Content-Length and
  // Transfer-Encoding header, and from the method whether a request without framing ends the
  // connection (bytes a client sends after such a head cannot be told from a next request).
  const BodyFraming& on_head(std::string_view method, const std::vector<std::string>& content_lengths,
                             const std::vector<std::string>& transfer_encodings);

  bool head_parsed() const { return head_parsed_; }
  bool framing_invalid() const { return framing_.kind == BodyFraming::Kind::Invalid; }
  // The request has a body that has not been read to its end.
  bool body_pending() const;
  void close_after() { close_after_ = true; }
  // The connection can carry the next request: this one was read to its end and nothing asks
  // for the connection to close.
  bool reusable() const { return head_parsed_ && !failed_ && !close_after_ && !body_pending(); }
  // The body stopped because it came slower than the minimum rate.
  bool too_slow() const { return too_slow_; }

  void track_multipart(std::string boundary) { tracker_.emplace(std::move(boundary)); }
  bool broke_inside_part() const { return tracker_ && tracker_->inside_part(); }

  // Bytes are there to read, or come within the read timeout.
  bool readable() const;
  // The client takes bytes within the write timeout; a client that only shut its sending side
  // (it sent its upload and waits) still gets its answer.
  bool writable() const;
  // > 0 bytes, 0 at the end of the head or body, -1 failed (and every later read fails).
  ssize_t read(char* ptr, std::size_t size);
  ssize_t write(const char* ptr, std::size_t size);

 private:
  enum class Phase { Head, Body };
  enum class Fill { Ok, End, Fail };

  ssize_t fail();
  Fill fill(Clock::time_point deadline);
  ssize_t read_framed(char* ptr, std::size_t size);
  ssize_t read_head(char* ptr, std::size_t size);
  ssize_t read_chunked(char* ptr, std::size_t size);
  ssize_t account(const char* ptr, std::size_t n);

  bool below_rate_while_contested(Clock::time_point now) const;

  Connection& c_;
  const StreamLimits limits_;
  const std::atomic<bool>* const contested_;
  Phase phase_ = Phase::Head;
  Clock::time_point head_deadline_;
  Clock::time_point body_deadline_;
  std::size_t head_read_ = 0;
  bool head_parsed_ = false;
  BodyFraming framing_;
  ChunkedDecoder decoder_;
  std::uint64_t framed_ = 0;     // bytes taken from a body of known length
  std::uint64_t body_read_ = 0;  // body bytes handed to the parser
  std::string staged_;           // body bytes taken but not yet handed over
  bool first_piece_gathered_ = false;
  bool rate_started_ = false;
  Clock::time_point body_start_;     // the first read of the body
  std::uint64_t body_received_ = 0;  // bytes received from the socket since
  Clock::time_point window_end_;     // the end of the current rate window
  std::size_t window_received_ = 0;  // bytes received from the socket in it
  bool over_limit_ = false;
  bool failed_ = false;
  bool too_slow_ = false;
  bool close_after_ = false;
  std::optional<MultipartPosition> tracker_;
};

}  // namespace zelvor_app::lan
