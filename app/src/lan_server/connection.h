// One client connection of the LAN server as the connection gate and the request stream share it:
// its socket, its peer address, the bytes read ahead of their use and where it stands between
// requests. The gate owns a connection while it waits for a request head; a worker owns it while
// it serves one request.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lan_server/request_head.h"

namespace zelvor_app::lan {

using Clock = std::chrono::steady_clock;

// The bytes read from a connection ahead of their use.
class ReadBuffer {
 public:
  std::string_view unread() const { return {bytes_.get() + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Space for `n` more bytes at the end, made by moving the unread bytes to the front or growing.
  char* room(std::size_t n) {
    if (end_ + n > capacity_) {
      const std::size_t held = size();
      if (held + n <= capacity_) {
        std::memmove(bytes_.get(), bytes_.get() + begin_, held);
      } else {
        const std::size_t grown = std::max(capacity_ * 2, held + n);
        auto bigger = std::make_unique<char[]>(grown);
        if (held > 0) std::memcpy(bigger.get(), bytes_.get() + begin_, held);
        bytes_ = std::move(bigger);
        capacity_ = grown;
      }
      begin_ = 0;
      end_ = held;
    }
    return bytes_.get() + end_;
  }
  void commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

struct Connection {
  int fd = -1;
  std::string peer;
  ReadBuffer buffer;
  bool peer_closed = false;  // the client shut its sending side
  bool head_begun = false;   // a byte of the next head has arrived
  bool lingering = false;    // answered and shut for sending; what arrives is dropped
  // A request on this connection passed the access check: the client holds the token.
  bool trusted = false;
  HeadScanner scanner;      // over the unread bytes, while the gate waits for a head
  bool wants_body = false;  // the queued request announced a body
  bool body = false;        // the request being served holds one of the gate's body places
  std::size_t dropped = 0;
  unsigned requests = 0;
  Clock::time_point since;          // when it began to wait in the gate
  Clock::time_point deadline;       // its idle, head or linger deadline, by its state
  Clock::time_point head_deadline;  // when the head begun must be complete
};

}  // namespace zelvor_app::lan
