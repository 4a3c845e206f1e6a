/*
 * Feeds one request at a time from a socket to the HTTP parser and decides whether the connection
 * can carry another. begin_request resets the state, read serves the head, and on_head switches to
 * the body, whose bytes pass from fill through the connection's buffer and the framing to account.
 * Fields filled along the way, such as failed_ and close_after_, hold the outcome for the caller.
 * on_head must come between the last head read and the first body read, as phase_ selects the
 * path.
 */
#include "lan_server/request_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lan_server/router.h"

namespace zelvor_app::lan {

namespace {

constexpr std::size_t SOCKET_READ_BYTES = 64 * 1024;

int milliseconds_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  // Rounded up: 0.4 ms left becomes 1, where rounding down would give a poll of 0 and a busy loop
  // until the deadline.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

}  // namespace

void RequestStream::begin_request(Clock::time_point head_deadline) {
  // The connection's buffer is left alone, because bytes of this request may have arrived behind
  // the previous one. tracker_ is cleared below, so track_multipart has to be called again for
  // each request, before its body is read.
  phase_ = Phase::Head;
  head_deadline_ = head_deadline;
  head_read_ = 0;
  head_parsed_ = false;
  framing_ = BodyFraming{};
  decoder_ = ChunkedDecoder{};
  framed_ = 0;
  body_read_ = 0;
  staged_.clear();
  first_piece_gathered_ = false;
  rate_started_ = false;
  body_received_ = 0;
  window_received_ = 0;
  over_limit_ = false;
  failed_ = false;
  too_slow_ = false;
  close_after_ = false;
  tracker_.reset();
}

const BodyFraming& RequestStream::on_head(std::string_view method, const std::vector<std::string>& content_lengths,
                                          const std::vector<std::string>& transfer_encodings) {
  phase_ = Phase::Body;
  head_parsed_ = true;
  body_deadline_ = Clock::now() + limits_.body_deadline;
  framing_ = body_framing(content_lengths, transfer_encodings);
  switch (framing_.kind) {
    case BodyFraming::Kind::Invalid:
      // Without a usable framing the end of the body is unknown, and so is the start of a next
      // request.
      close_after_ = true;
      break;
    case BodyFraming::Kind::Chunked:
      close_after_ = framing_.conflicting;
      break;
    case BodyFraming::Kind::None:
      close_after_ = method == "POST" || method == "PUT" || method == "PATCH";
      break;
    case BodyFraming::Kind::Length:
      break;
  }
  return framing_;
}

bool RequestStream::body_pending() const {
  switch (framing_.kind) {
    case BodyFraming::Kind::Length:
      return framed_ < framing_.length;
    case BodyFraming::Kind::Chunked:
      return !decoder_.done();
    default:
      return false;
  }
}

bool RequestStream::readable() const {
  // poll sees only the socket, so bytes already buffered must be checked first or they would wait
  // for the timeout.
  if (c_.buffer.size() > 0 || c_.peer_closed) return true;
  pollfd p{c_.fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limits_.read_timeout.count())) > 0;
}

bool RequestStream::writable() const {
  pollfd p{c_.fd, POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limits_.write_timeout.count()));
  return ready > 0 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
}

ssize_t RequestStream::read(char* ptr, std::size_t size) {
  if (failed_) return -1;
  if (phase_ == Phase::Head) return read_head(ptr, size);
  // The deadline is tested here too, because bytes that are already buffered never pass through
  // fill.
  if (over_limit_ || Clock::now() >= body_deadline_) return fail();
  // httplib's multipart reader fails when its first piece holds less than the whole opening
  // boundary line, as when a client's first body packet is short or its chunks are tiny: that
  // much is gathered before the first piece is handed over.
  if (body_read_ == 0 && !first_piece_gathered_ && tracker_) {
    first_piece_gathered_ = true;
    const std::size_t wanted = tracker_->opening_size();
    char piece[256];
    // read_framed may give less than asked, so this goes on until the opening line is staged or
    // the body ends. It asks for no more than is still wanted: with 40 bytes wanted and 15 staged,
    // at most 25.
    while (staged_.size() < wanted) {
      const ssize_t n = read_framed(piece, std::min(sizeof piece, wanted - staged_.size()));
      if (n < 0) return -1;
      if (n == 0) break;
      staged_.append(piece, static_cast<std::size_t>(n));
    }
  }
  // Staged bytes go through account only when handed over, so each is counted and shown to the
  // tracker once.
  if (!staged_.empty()) {
    const std::size_t n = std::min(size, staged_.size());
    std::memcpy(ptr, staged_.data(), n);
    staged_.erase(0, n);
    return account(ptr, n);
  }
  const ssize_t n = read_framed(ptr, size);
  return n > 0 ? account(ptr, static_cast<std::size_t>(n)) : n;
}

ssize_t RequestStream::write(const char* ptr, std::size_t size) {
  if (!writable()) return -1;
  const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A full send buffer or an interrupted call reports 0 bytes taken, not a failure.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return n;
}

ssize_t RequestStream::fail() {
  failed_ = true;
  return -1;
}

// Waits for bytes from the client until `deadline` (each wait at most the read timeout; while a
// body is read, also judging its rate at the end of each window) and reads what is there into
// the buffer.
RequestStream::Fill RequestStream::fill(Clock::time_point deadline) {
  if (c_.buffer.size() > 0) return Fill::Ok;
  if (c_.peer_closed) return Fill::End;
  const bool body = phase_ == Phase::Body;
  auto now = Clock::now();
  // The rate clock starts at the first wait for body bytes. Body bytes that came along with the
  // head are already buffered and do not count towards the rate.
  if (body && !rate_started_) {
    rate_started_ = true;
    body_start_ = now;
    body_received_ = 0;
    window_end_ = now + limits_.rate_window;
    window_received_ = 0;
  }
  // Fixed before the loop, so wakeups for rate checks do not extend the read timeout.
  const Clock::time_point give_up = std::min(deadline, now + limits_.read_timeout);
  while (true) {
    now = Clock::now();
    if (body && now >= window_end_) {
      if (window_received_ < limits_.min_window_bytes) {
        too_slow_ = true;
        return Fill::Fail;
      }
      // The next window runs from now, so time spent outside this loop is not charged as several
      // missed windows.
      window_end_ = now + limits_.rate_window;
      window_received_ = 0;
    }
    if (body && below_rate_while_contested(now)) {
      too_slow_ = true;
      return Fill::Fail;
    }
    if (now >= give_up) return Fill::Fail;
    Clock::time_point wake = body ? std::min(give_up, window_end_) : give_up;
    // Without this shorter sleep, a body that sends nothing would notice the contest only at its
    // window's end or timeout.
    if (body && contested_ != nullptr) wake = std::min(wake, now + limits_.contested_check);
    pollfd p{c_.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_until(wake, now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Fill::Fail;
    if (ready == 0) continue;  // a deadline or the end of a rate window: judged above
    const ssize_t n = ::recv(c_.fd, c_.buffer.room(SOCKET_READ_BYTES), SOCKET_READ_BYTES, MSG_DONTWAIT);
    if (n > 0) {
      c_.buffer.commit(static_cast<std::size_t>(n));
      if (body) {
        window_received_ += static_cast<std::size_t>(n);
        body_received_ += static_cast<std::uint64_t>(n);
      }
      return Fill::Ok;
    }
    if (n == 0) {
      c_.peer_closed = true;
      return Fill::End;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fill::Fail;
  }
}

// Another body waits for a place and this one has come slower than the minimum rate on average
// since its first read, for long enough to judge.
bool RequestStream::below_rate_while_contested(Clock::time_point now) const {
  if (contested_ == nullptr || !contested_->load()) return false;
  const auto elapsed = now - body_start_;
  if (elapsed < limits_.contested_grace) return false;
  // With the default limits, 81920 bytes per 10 s, a body 2 s old must have brought 16384 bytes.
  const double expected = static_cast<double>(limits_.min_window_bytes) *
                          std::chrono::duration<double>(elapsed).count() /
                          std::chrono::duration<double>(limits_.rate_window).count();
  return static_cast<double>(body_received_) < expected;
}

// The next body bytes as the framing gives them: > 0 bytes, 0 at the body's end, -1 failed.
ssize_t RequestStream::read_framed(char* ptr, std::size_t size) {
  switch (framing_.kind) {
    case BodyFraming::Kind::Length: {
      if (framed_ >= framing_.length) return 0;
      if (c_.buffer.size() == 0 && fill(body_deadline_) != Fill::Ok) return fail();
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>({size, c_.buffer.size(), framing_.length - framed_}));
      std::memcpy(ptr, c_.buffer.unread().data(), n);
      c_.buffer.consume(n);
      framed_ += n;
      return static_cast<ssize_t>(n);
    }
    case BodyFraming::Kind::Chunked:
      return read_chunked(ptr, size);
    default:
      return 0;
  }
}

ssize_t RequestStream::read_head(char* ptr, std::size_t size) {
  // Fails only when more is asked for after the limit; a head of exactly max_head_bytes still
  // passes.
  if (head_read_ >= limits_.max_head_bytes) return fail();
  if (c_.buffer.size() == 0) {
    const Fill got = fill(head_deadline_);
    // A client that closes here ends the stream with 0 and leaves failed_ unset, unlike a timeout.
    if (got == Fill::End) return 0;
    if (got == Fill::Fail) return fail();
  }
  const std::size_t n = std::min({size, c_.buffer.size(), limits_.max_head_bytes - head_read_});
  std::memcpy(ptr, c_.buffer.unread().data(), n);
  c_.buffer.consume(n);
  head_read_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t RequestStream::read_chunked(char* ptr, std::size_t size) {
  while (true) {
    if (decoder_.done()) return 0;
    if (c_.buffer.size() == 0 && fill(body_deadline_) != Fill::Ok) return fail();
    // At most `size` bytes are offered to the decoder, so the data found among them fits into ptr.
    const std::string_view window = c_.buffer.unread().substr(0, size);
    std::string_view in = window;
    std::string_view data;
    const auto step = decoder_.feed(in, data);
    if (step == ChunkedDecoder::Step::Data) std::memcpy(ptr, data.data(), data.size());
    // feed leaves in `in` what it did not take: of a 100-byte window with 40 left, 60 are
    // consumed. The data is copied out first because it may point into the buffer, and the
    // remainder stays for the next call or the next request.
    c_.buffer.consume(window.size() - in.size());
    switch (step) {
      case ChunkedDecoder::Step::Data:
        return static_cast<ssize_t>(data.size());
      case ChunkedDecoder::Step::Done:
        return 0;
      case ChunkedDecoder::Step::Error:
        return fail();
      case ChunkedDecoder::Step::NeedMore:
        break;
    }
  }
}

// Counts body bytes handed to the parser: up to LAN_BODY_LIMIT, after which the next read fails.
ssize_t RequestStream::account(const char* ptr, std::size_t n) {
  // body_read_ never exceeds the limit, so the subtraction cannot wrap. With 67108800 bytes read
  // and 100 more at hand, 64 are handed over and the next read fails.
  if (n > LAN_BODY_LIMIT - body_read_) {
    n = static_cast<std::size_t>(LAN_BODY_LIMIT - body_read_);
    over_limit_ = true;
  }
  body_read_ += n;
  if (tracker_) tracker_->feed(std::string_view(ptr, n));
  // At exactly the limit, one more body byte leaves n at 0. Returning that 0 would look like a
  // regular end of the body, so it becomes a failure.
  if (n == 0) return fail();
  return static_cast<ssize_t>(n);
}

}  // namespace zelvor_app::lan
