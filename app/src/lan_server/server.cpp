// The one place that touches cpp-httplib. Routing, the access check and every answer that needs
// no request body are decided in the pre-routing handler (and in the 100-continue handler, so a
// client that asks first never sends a body that would be refused) on the raw request target;
// only an upload that passed every check reaches the streaming multipart reader.
//
// httplib parses heads, routes and parses multipart bodies; the connections are ours. httplib
// gives each connection a worker from accept to close, waits for a request head with no
// deadline, reads a chunked or unlengthed body with no bound, and finds a half-closed client's
// socket dead before it answers. So the server overrides its per-connection entry point
// (process_and_close_socket) and runs its protected process_request over a stream of its own:
// - A gate thread watches every connection that waits for a request (new and kept-alive ones)
//   with epoll and reads its head as it trickles in. Only a connection whose head is complete
//   takes one of the LAN_WORKER_THREADS workers, so idle and slow clients hold no worker. A
//   head must be whole LAN_HEAD_DEADLINE after its first byte, and a connection that sends
//   nothing is closed after LAN_IDLE_TIMEOUT. One peer address holds at most
//   LAN_CONNECTIONS_PER_PEER connections and the server at most LAN_MAX_CONNECTIONS.
// - ConnectionStream hands httplib the head and then exactly the request's body: it frames the
//   body itself (lan::body_framing, lan::ChunkedDecoder), so httplib sees a chunked body as a
//   body that ends where the chunks end, a request without framing as having no body, and a
//   malformed length is answered 400 before anything is read. Every body byte is counted and
//   the read fails once past LAN_BODY_LIMIT, whatever the framing; lan::MultipartPosition
//   tells the upload route whether that happened inside a part or between parts.
// - A connection whose body was left unread is closed lingering: the answer is sent, the
//   sending side shut, and what the client still sends is read and dropped for a short while,
//   so the client reads the answer instead of a reset.
#include "lan_server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "common/assert.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "lan_server/body.h"
#include "lan_server/config.h"
#include "lan_server/routes.h"
#include "lan_server/token.h"

namespace zelvor_app {

namespace {

using lan::LanResponse;
using lan::LanRoute;
using Clock = std::chrono::steady_clock;

constexpr int LISTEN_BACKLOG = 128;
constexpr int BIND_RETRIES = 10;
constexpr auto BIND_RETRY_WAIT = std::chrono::milliseconds(50);
// Requests handled at once; each upload holds at most LAN_BODY_LIMIT bytes of photos, so the
// workers bound the memory of a burst of phones.
constexpr unsigned LAN_WORKER_THREADS = 8;
// Connections held at once, by one peer address and in all. Every one is a descriptor; httplib
// answers 500 to a connection whose descriptor is not below FD_SETSIZE (1024).
constexpr std::size_t LAN_CONNECTIONS_PER_PEER = 64;
constexpr std::size_t LAN_MAX_CONNECTIONS = 512;
// A request head must be complete this long after its first byte, and at most this large.
constexpr auto LAN_HEAD_DEADLINE = std::chrono::seconds(5);
constexpr std::size_t LAN_MAX_HEAD_BYTES = 64 * 1024;
// A connection waiting for its first or next request is closed after this long without a byte.
constexpr auto LAN_IDLE_TIMEOUT = std::chrono::seconds(5);
// Each read of a body waits at most this long, and a whole body must arrive within the
// deadline, so a client that sends slowly or stops cannot hold a worker for good.
constexpr auto LAN_READ_TIMEOUT = std::chrono::seconds(10);
constexpr auto LAN_WRITE_TIMEOUT = std::chrono::seconds(10);
constexpr auto LAN_BODY_DEADLINE = std::chrono::minutes(5);
// After an answer that left its body unread: how long, and how much, the rest is read and dropped.
constexpr auto LAN_LINGER_TIME = std::chrono::seconds(2);
constexpr std::size_t LAN_LINGER_BYTES = 8 * 1024 * 1024;
constexpr std::size_t SOCKET_READ_BYTES = 64 * 1024;

std::mutex g_bind_mutex;
std::string g_bind_address = "0.0.0.0";

std::string bind_address() {
  std::lock_guard<std::mutex> g(g_bind_mutex);
  return g_bind_address;
}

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

// A request head is complete once its blank line has arrived.
bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

int milliseconds_until(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
}

std::string peer_address(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof text);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof text);
  }
  return text;
}

void socket_ip_and_port(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int got = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One client connection: its socket, its peer, the bytes read ahead, and the moment by which it
// must have made progress (its idle, head or linger deadline, by its state).
struct Connection {
  int fd = -1;
  std::string peer;
  ReadBuffer buffer;
  bool peer_closed = false;  // the client shut its sending side
  bool head_begun = false;   // a byte of the next head has arrived
  bool lingering = false;    // answered and shut for sending; what arrives is dropped
  std::size_t dropped = 0;
  unsigned requests = 0;
  Clock::time_point deadline;
  Clock::time_point head_deadline;
};

// httplib's view of one connection for one request at a time: first the head (due by its
// deadline, at most LAN_MAX_HEAD_BYTES), then exactly the request's body, framed here.
class ConnectionStream final : public httplib::Stream {
 public:
  explicit ConnectionStream(Connection& c) : c_(c) {}

  void begin_request(Clock::time_point head_deadline) {
    phase_ = Phase::Head;
    head_deadline_ = head_deadline;
    head_read_ = 0;
    head_parsed_ = false;
    framing_ = lan::BodyFraming{};
    decoder_ = lan::ChunkedDecoder{};
    framed_ = 0;
    body_read_ = 0;
    staged_.clear();
    first_piece_gathered_ = false;
    over_limit_ = false;
    failed_ = false;
    close_after_ = false;
    tracker_.reset();
  }

  // httplib's set-up hook, called once the head is parsed and before anything answers: works
  // out the body's framing and leaves httplib the one it must follow (a chunked body is handed
  // over as a body that ends where its chunks end, so httplib is told neither header).
  void on_head(httplib::Request& req) {
    phase_ = Phase::Body;
    head_parsed_ = true;
    body_deadline_ = Clock::now() + LAN_BODY_DEADLINE;
    std::vector<std::string> lengths;
    std::vector<std::string> codings;
    for (auto [it, end] = req.headers.equal_range("Content-Length"); it != end; ++it) lengths.push_back(it->second);
    for (auto [it, end] = req.headers.equal_range("Transfer-Encoding"); it != end; ++it) codings.push_back(it->second);
    framing_ = lan::body_framing(lengths, codings);
    switch (framing_.kind) {
      case lan::BodyFraming::Kind::Invalid:
        close_after_ = true;
        break;
      case lan::BodyFraming::Kind::Length:
        req.headers.erase("Content-Length");
        req.headers.emplace("Content-Length", std::to_string(framing_.length));
        break;
      case lan::BodyFraming::Kind::Chunked:
        req.headers.erase("Transfer-Encoding");
        req.headers.erase("Content-Length");
        close_after_ = framing_.conflicting;
        break;
      case lan::BodyFraming::Kind::None:
        // No body, whatever the client meant: bytes it sends after the head cannot be told from
        // a next request, so the connection ends with this answer.
        close_after_ = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
        break;
    }
  }

  bool head_parsed() const { return head_parsed_; }
  bool framing_invalid() const { return framing_.kind == lan::BodyFraming::Kind::Invalid; }
  // The request has a body that has not been read to its end.
  bool body_pending() const {
    switch (framing_.kind) {
      case lan::BodyFraming::Kind::Length:
        return framed_ < framing_.length;
      case lan::BodyFraming::Kind::Chunked:
        return !decoder_.done();
      default:
        return false;
    }
  }
  void close_after() { close_after_ = true; }
  // The connection can carry the next request: this one was read to its end and nothing asks
  // for the connection to close.
  bool reusable() const { return head_parsed_ && !failed_ && !close_after_ && !body_pending(); }

  void track_multipart(std::string boundary) { tracker_.emplace(std::move(boundary)); }
  bool broke_inside_part() const { return tracker_ && tracker_->inside_part(); }

  bool is_readable() const override {
    if (c_.buffer.size() > 0 || c_.peer_closed) return true;
    pollfd p{c_.fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(LAN_READ_TIMEOUT).count())) > 0;
  }

  // Writable while the client takes bytes; a client that only shut its sending side (it sent
  // its upload and waits) still gets its answer.
  bool is_writable() const override {
    pollfd p{c_.fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(LAN_WRITE_TIMEOUT).count()));
    return ready > 0 && (p.revents & POLLOUT) != 0 && (p.revents & (POLLERR | POLLHUP)) == 0;
  }

  ssize_t read(char* ptr, size_t size) override {
    if (failed_) return -1;
    if (phase_ == Phase::Head) return read_head(ptr, size);
    if (over_limit_ || Clock::now() >= body_deadline_) return fail();
    // httplib's multipart reader fails when its first piece holds less than the whole opening
    // boundary line, as when a client's first body packet is short or its chunks are tiny: that
    // much is gathered before the first piece is handed over.
    if (body_read_ == 0 && !first_piece_gathered_ && tracker_) {
      first_piece_gathered_ = true;
      const std::size_t wanted = tracker_->opening_size();
      char piece[256];
      while (staged_.size() < wanted) {
        const ssize_t n = read_framed(piece, std::min(sizeof piece, wanted - staged_.size()));
        if (n < 0) return -1;
        if (n == 0) break;
        staged_.append(piece, static_cast<std::size_t>(n));
      }
    }
    if (!staged_.empty()) {
      const std::size_t n = std::min(size, staged_.size());
      std::memcpy(ptr, staged_.data(), n);
      staged_.erase(0, n);
      return account(ptr, n);
    }
    const ssize_t n = read_framed(ptr, size);
    return n > 0 ? account(ptr, static_cast<std::size_t>(n)) : n;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_ip_and_port(c_.fd, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { socket_ip_and_port(c_.fd, false, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  enum class Phase { Head, Body };
  enum class Fill { Ok, End, Fail };

  ssize_t fail() {
    failed_ = true;
    return -1;
  }

  // Waits for bytes from the client until `deadline` (each wait at most LAN_READ_TIMEOUT) and
  // reads what is there into the buffer.
  Fill fill(Clock::time_point deadline) {
    if (c_.buffer.size() > 0) return Fill::Ok;
    if (c_.peer_closed) return Fill::End;
    while (true) {
      const auto now = Clock::now();
      if (now >= deadline) return Fill::Fail;
      pollfd p{c_.fd, POLLIN, 0};
      const int ready = ::poll(&p, 1,
                               std::min(milliseconds_until(deadline, now),
                                        static_cast<int>(std::chrono::milliseconds(LAN_READ_TIMEOUT).count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Fill::Fail;
      const ssize_t n = ::recv(c_.fd, c_.buffer.room(SOCKET_READ_BYTES), SOCKET_READ_BYTES, MSG_DONTWAIT);
      if (n > 0) {
        c_.buffer.commit(static_cast<std::size_t>(n));
        return Fill::Ok;
      }
      if (n == 0) {
        c_.peer_closed = true;
        return Fill::End;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Fill::Fail;
    }
  }

  // The next body bytes as the framing gives them: > 0 bytes, 0 at the body's end, -1 failed.
  ssize_t read_framed(char* ptr, size_t size) {
    switch (framing_.kind) {
      case lan::BodyFraming::Kind::Length: {
        if (framed_ >= framing_.length) return 0;
        if (c_.buffer.size() == 0 && fill(body_deadline_) != Fill::Ok) return fail();
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>({size, c_.buffer.size(), framing_.length - framed_}));
        std::memcpy(ptr, c_.buffer.unread().data(), n);
        c_.buffer.consume(n);
        framed_ += n;
        return static_cast<ssize_t>(n);
      }
      case lan::BodyFraming::Kind::Chunked:
        return read_chunked(ptr, size);
      default:
        return 0;
    }
  }

  ssize_t read_head(char* ptr, size_t size) {
    if (head_read_ >= LAN_MAX_HEAD_BYTES) return fail();
    if (c_.buffer.size() == 0) {
      const Fill got = fill(head_deadline_);
      if (got == Fill::End) return 0;
      if (got == Fill::Fail) return fail();
    }
    const std::size_t n = std::min({size, c_.buffer.size(), LAN_MAX_HEAD_BYTES - head_read_});
    std::memcpy(ptr, c_.buffer.unread().data(), n);
    c_.buffer.consume(n);
    head_read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t read_chunked(char* ptr, size_t size) {
    while (true) {
      if (decoder_.done()) return 0;
      if (c_.buffer.size() == 0 && fill(body_deadline_) != Fill::Ok) return fail();
      const std::string_view window = c_.buffer.unread().substr(0, size);
      std::string_view in = window;
      std::string_view data;
      const auto step = decoder_.feed(in, data);
      if (step == lan::ChunkedDecoder::Step::Data) std::memcpy(ptr, data.data(), data.size());
      c_.buffer.consume(window.size() - in.size());
      switch (step) {
        case lan::ChunkedDecoder::Step::Data:
          return static_cast<ssize_t>(data.size());
        case lan::ChunkedDecoder::Step::Done:
          return 0;
        case lan::ChunkedDecoder::Step::Error:
          return fail();
        case lan::ChunkedDecoder::Step::NeedMore:
          break;
      }
    }
  }

  // Counts body bytes handed to httplib: up to LAN_BODY_LIMIT, after which the next read fails.
  ssize_t account(const char* ptr, std::size_t n) {
    if (n > lan::LAN_BODY_LIMIT - body_read_) {
      n = static_cast<std::size_t>(lan::LAN_BODY_LIMIT - body_read_);
      over_limit_ = true;
    }
    body_read_ += n;
    if (tracker_) tracker_->feed(std::string_view(ptr, n));
    if (n == 0) return fail();
    return static_cast<ssize_t>(n);
  }

  Connection& c_;
  Phase phase_ = Phase::Head;
  Clock::time_point head_deadline_;
  Clock::time_point body_deadline_;
  std::size_t head_read_ = 0;
  bool head_parsed_ = false;
  lan::BodyFraming framing_;
  lan::ChunkedDecoder decoder_;
  std::uint64_t framed_ = 0;     // bytes taken from a body of known length
  std::uint64_t body_read_ = 0;  // body bytes handed to httplib
  std::string staged_;           // body bytes taken but not yet handed over
  bool first_piece_gathered_ = false;
  bool over_limit_ = false;
  bool failed_ = false;
  bool close_after_ = false;
  std::optional<lan::MultipartPosition> tracker_;
};

// The connection whose request the calling worker is handling (set for the time of one
// process_request call): the request handlers reach its framing through it.
thread_local ConnectionStream* t_connection = nullptr;

struct CurrentConnection {
  explicit CurrentConnection(ConnectionStream& s) { t_connection = &s; }
  ~CurrentConnection() { t_connection = nullptr; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;
};

// httplib's task queue of the LAN server: the gate where connections wait for a request head
// without holding a worker, and the workers that serve the requests whose head is complete.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  using Serve = std::function<void(ConnectionPool&, std::unique_ptr<Connection>)>;

  explicit ConnectionPool(Serve serve) : serve_(std::move(serve)) {
    epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    VXR_ASSERT(epoll_fd_ >= 0 && wake_fd_ >= 0, "LAN server: epoll or eventfd unavailable");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_fd_;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    gate_ = std::thread([this] { gate_loop(); });
    for (unsigned i = 0; i < LAN_WORKER_THREADS; ++i) workers_.emplace_back([this] { work(); });
  }
  ~ConnectionPool() override {
    shutdown();
    ::close(epoll_fd_);
    ::close(wake_fd_);
  }

  // httplib's accepting loop hands each new connection over through here; admitting it never
  // blocks, so it runs at once on the accepting thread.
  void enqueue(std::function<void()> fn) override { fn(); }

  // The listening socket is closed: idle connections are closed, requests whose head is in
  // are served, and the workers end once those are done.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    wake_gate();
    gate_.join();
    {
      std::lock_guard<std::mutex> g(mutex_);
      workers_stop_ = true;
    }
    ready_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }

  // A new connection: closed at once past the bounds, otherwise watched for its first request.
  void admit(int fd) {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->peer = peer_address(fd);
    c->deadline = Clock::now() + LAN_IDLE_TIMEOUT;
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_ || connections_ >= LAN_MAX_CONNECTIONS || per_peer_[c->peer] >= LAN_CONNECTIONS_PER_PEER) {
      if (per_peer_[c->peer] == 0) per_peer_.erase(c->peer);
      ::close(fd);
      return;
    }
    ++connections_;
    ++per_peer_[c->peer];
    watch(std::move(c));
  }

  // A worker answered a request and the connection waits for its next one.
  void park(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_ || c->peer_closed) return close_now(*c);
    const auto now = Clock::now();
    c->head_begun = c->buffer.size() > 0;
    c->head_deadline = now + LAN_HEAD_DEADLINE;
    c->deadline = c->head_begun ? c->head_deadline : now + LAN_IDLE_TIMEOUT;
    watch(std::move(c));
  }

  // A worker is done with the connection. `linger`: the client may still be sending, so the
  // sending side is shut and what arrives is dropped for a while before the close, lest the
  // client meet a reset before it has read its answer.
  void finish(std::unique_ptr<Connection> c, bool linger) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!linger || stopping_ || c->peer_closed) return close_now(*c);
    ::shutdown(c->fd, SHUT_WR);
    c->lingering = true;
    c->deadline = Clock::now() + LAN_LINGER_TIME;
    watch(std::move(c));
  }

 private:
  void wake_gate() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // Under mutex_.
  void watch(std::unique_ptr<Connection> c) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = c->fd;
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) return close_now(*c);
    const int fd = c->fd;
    watched_[fd] = std::move(c);
    wake_gate();  // its deadline may be the next one
  }

  // Under mutex_; `c` is not watched.
  void close_now(Connection& c) {
    ::close(c.fd);
    --connections_;
    if (auto it = per_peer_.find(c.peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
  }

  // Under mutex_.
  void unwatch_and_close(std::unordered_map<int, std::unique_ptr<Connection>>::iterator it) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
    close_now(*it->second);
    watched_.erase(it);
  }

  void gate_loop() {
    std::vector<epoll_event> events(64);
    while (true) {
      int timeout = 1000;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_) break;
        const auto now = Clock::now();
        for (auto it = watched_.begin(); it != watched_.end();) {
          if (it->second->deadline <= now) {
            auto next = std::next(it);
            unwatch_and_close(it);
            it = next;
          } else {
            timeout = std::min(timeout, milliseconds_until(it->second->deadline, now));
            ++it;
          }
        }
      }
      const int n = ::epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()), timeout);
      for (int i = 0; i < n; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wake_fd_) {
          std::uint64_t count = 0;
          (void)!::read(wake_fd_, &count, sizeof count);
          continue;
        }
        std::lock_guard<std::mutex> g(mutex_);
        if (auto it = watched_.find(fd); it != watched_.end()) on_readable(it);
      }
    }
    std::lock_guard<std::mutex> g(mutex_);
    while (!watched_.empty()) unwatch_and_close(watched_.begin());
  }

  // Under mutex_: reads what the connection has sent, without waiting. A complete head (or
  // LAN_MAX_HEAD_BYTES of one, for httplib to refuse) goes to the workers.
  void on_readable(std::unordered_map<int, std::unique_ptr<Connection>>::iterator it) {
    Connection& c = *it->second;
    while (true) {
      if (c.lingering) {
        static thread_local char sink[SOCKET_READ_BYTES];
        const ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0 && (c.dropped += static_cast<std::size_t>(n)) <= LAN_LINGER_BYTES) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        return unwatch_and_close(it);
      }
      const ssize_t n = ::recv(c.fd, c.buffer.room(SOCKET_READ_BYTES), SOCKET_READ_BYTES, MSG_DONTWAIT);
      if (n > 0) {
        c.buffer.commit(static_cast<std::size_t>(n));
        if (!c.head_begun) {
          c.head_begun = true;
          c.head_deadline = Clock::now() + LAN_HEAD_DEADLINE;
          c.deadline = c.head_deadline;
        }
        if (head_complete(c.buffer.unread()) || c.buffer.size() >= LAN_MAX_HEAD_BYTES) return dispatch(it);
        continue;
      }
      if (n == 0) {
        c.peer_closed = true;
        // A client may send its request and shut its side at once; it still gets its answer.
        if (head_complete(c.buffer.unread())) return dispatch(it);
        return unwatch_and_close(it);
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      return unwatch_and_close(it);
    }
  }

  // Under mutex_.
  void dispatch(std::unordered_map<int, std::unique_ptr<Connection>>::iterator it) {
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
    ready_.push_back(std::move(it->second));
    watched_.erase(it);
    ready_cv_.notify_one();
  }

  void work() {
    while (true) {
      std::unique_ptr<Connection> c;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_cv_.wait(lock, [this] { return workers_stop_ || !ready_.empty(); });
        if (ready_.empty()) return;
        c = std::move(ready_.front());
        ready_.pop_front();
      }
      serve_(*this, std::move(c));
    }
  }

  const Serve serve_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::deque<std::unique_ptr<Connection>> ready_;
  std::unordered_map<int, std::unique_ptr<Connection>> watched_;
  std::map<std::string, std::size_t> per_peer_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  bool workers_stop_ = false;
  std::thread gate_;
  std::vector<std::thread> workers_;
};

// httplib's server with the connections above: httplib hands each accepted socket to
// process_and_close_socket, which here only admits it to the pool.
class LanHttpServer final : public httplib::Server {
 public:
  LanHttpServer() {
    // httplib takes ownership of the queue it is handed (its API requires the raw pointer).
    new_task_queue = [this] {
      auto pool = std::make_unique<ConnectionPool>(
          [this](ConnectionPool& p, std::unique_ptr<Connection> c) { serve_connection(p, std::move(c)); });
      pool_ = pool.get();
      return pool.release();
    };
  }

 private:
  // Runs on httplib's accepting thread, the same one that made the pool.
  bool process_and_close_socket(socket_t sock) override {
    pool_->admit(sock);
    return true;
  }

  // On a worker: the requests of a connection whose head is in, one after another while the
  // next head is in as well; then the connection waits in the gate again or is closed.
  void serve_connection(ConnectionPool& pool, std::unique_ptr<Connection> c) {
    ConnectionStream stream(*c);
    CurrentConnection current(stream);
    auto head_deadline = c->head_begun ? c->head_deadline : Clock::now() + LAN_HEAD_DEADLINE;
    while (true) {
      stream.begin_request(head_deadline);
      const bool last = ++c->requests >= keep_alive_max_count_;
      bool client_closes = false;
      const bool answered =
          process_request(stream, last, client_closes, [&stream](httplib::Request& req) { stream.on_head(req); });
      if (!answered || client_closes || last || !stream.reusable()) {
        pool.finish(std::move(c), answered && !stream.reusable());
        return;
      }
      if (!head_complete(c->buffer.unread())) break;
      head_deadline = Clock::now() + LAN_HEAD_DEADLINE;
    }
    pool.park(std::move(c));
  }

  ConnectionPool* pool_ = nullptr;
};

// One server run: its httplib server, the token copy its router compares against, and the
// listening socket's descriptor (known from the socket-options callback).
struct ServerRun {
  ServerRun(AppHandle& a, std::string t) : app(a), token(std::move(t)) {}

  void request_stop() {
    if (!stop_requested.exchange(true)) server.stop();
  }

  AppHandle& app;
  const std::string token;
  LanHttpServer server;
  int listen_fd = -1;
  std::atomic<bool> stop_requested{false};
  bool finished = false;  // guarded by the registry mutex
};

// Every run whose thread has not been reaped, for wait_for_stopped_lan_servers.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<ServerRun>> runs;
};
Registry& registry() {
  static Registry r;
  return r;
}

// Releasing the last copy of a handle stops its run, as sending the signal does.
struct StopOnRelease {
  explicit StopOnRelease(std::shared_ptr<ServerRun> r) : run(std::move(r)) {}
  ~StopOnRelease() { run->request_stop(); }
  StopOnRelease(const StopOnRelease&) = delete;
  StopOnRelease& operator=(const StopOnRelease&) = delete;
  std::shared_ptr<ServerRun> run;
};

// The declared body length, or none when absent or unreadable.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

void write_answer(const LanResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  std::string content_type;
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") {
      content_type = value;
    } else {
      res.set_header(name.c_str(), value);
    }
  }
  if (!content_type.empty()) {
    res.set_content(answer.body, content_type.c_str());
  } else {
    res.body = answer.body;
  }
  if (answer.close_connection) {
    res.set_header("Connection", "close");
    if (t_connection != nullptr) t_connection->close_after();
  }
}

// Everything that is answered without reading the request body: the access check, 404, 405,
// the GET routes, and the upload checks of content type, id and declared size. None for an
// upload that may be read.
std::optional<LanResponse> answer_before_body(ServerRun& run, const httplib::Request& req) {
  ConnectionStream* connection = t_connection;
  VXR_ASSERT(connection != nullptr, "LAN request handled outside its connection");
  if (connection->framing_invalid()) {
    LanResponse r = lan::text_error_response(400, "Invalid `Content-Length` or `Transfer-Encoding` header");
    r.close_connection = true;
    return r;
  }
  const lan::RouteMatch m = lan::match_lan_route(req.method, req.target);
  const bool has_body = connection->body_pending();
  auto done = [&](LanResponse r) {
    // A body that is never read must not be taken for the next request on this connection.
    if (has_body) r.close_connection = true;
    return std::optional<LanResponse>(std::move(r));
  };
  if (m.guarded) {
    auto refusal = lan::require_lan_access(req.target, run.token, [&run] {
      AppState* state = run.app.state();
      return state != nullptr && state->unlocked.load();
    });
    if (refusal) return done(std::move(*refusal));
  }
  if (!m.method_allowed) return done(LanResponse{405, {{"Allow", m.allow}}, {}, false});
  switch (m.route) {
    case LanRoute::MobilePage:
      return done(lan::mobile_page());
    case LanRoute::NotFound:
      return done(LanResponse{404, {}, {}, false});
    case LanRoute::Projects:
      return done(lan::projects_route(run.app));
    default:
      break;
  }
  const auto id = lan::decode_path_segment(m.raw_id);
  if (!id) return done(lan::invalid_id_segment_response());
  switch (m.route) {
    case LanRoute::Status:
      return done(lan::status_route(run.app, *id));
    case LanRoute::ExportJson:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Json));
    case LanRoute::ExportCsv:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Csv));
    case LanRoute::ExportXlsx:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Xlsx));
    default:
      break;
  }
  auto pre = lan::check_upload_request(req.get_header_value("Content-Type"), *id);
  if (pre.refusal) return done(std::move(*pre.refusal));
  if (auto length = content_length(req); length && *length > lan::LAN_BODY_LIMIT) {
    return done(lan::text_error_response(400, "讀取上傳資料失敗：Error parsing `multipart/form-data` request"));
  }
  // httplib's multipart reader wants the lower-case media type and a bare boundary parameter;
  // the request object is the server's own, not a constant, so rewriting its header is sound.
  auto& headers = const_cast<httplib::Request&>(req).headers;
  headers.erase("Content-Type");
  headers.emplace("Content-Type", "multipart/form-data; boundary=" + pre.boundary);
  connection->track_multipart(pre.boundary);
  return std::nullopt;
}

// The upload route: streams the multipart body part by part into the batch, then imports it.
void serve_upload(ServerRun& run, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
  const lan::RouteMatch m = lan::match_lan_route(req.method, req.target);
  const auto id = lan::decode_path_segment(m.raw_id);
  if (m.route != LanRoute::Upload || !id) {
    write_answer(LanResponse{404, {}, {}, true}, res);
    return;
  }
  // The connection's stream bounds the body's size and the time it may take.
  lan::UploadBatch batch;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        batch.begin_part(part.filename.empty() ? std::nullopt : std::optional<std::string>(part.filename));
        return true;
      },
      [&](const char* data, std::size_t size) { return batch.append(data, size); });
  write_answer(read ? lan::finish_upload(run.app, *id, batch)
                    : batch.read_failure(t_connection != nullptr && t_connection->broke_inside_part()),
               res);
}

void configure(const std::shared_ptr<ServerRun>& shared) {
  ServerRun* run = shared.get();
  httplib::Server& server = run->server;
  // Not httplib's default options, which set SO_REUSEPORT on Linux and so let a second server
  // share a port that another program holds. SO_REUSEADDR alone still allows an immediate
  // restart over connections of the previous run in TIME_WAIT.
  server.set_socket_options([run](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    run->listen_fd = sock;
  });
  // What httplib announces in its Keep-Alive header; the gate closes idle connections.
  server.set_keep_alive_timeout(std::chrono::seconds(LAN_IDLE_TIMEOUT).count());
  server.set_payload_max_length(lan::LAN_BODY_LIMIT);
  server.set_expect_100_continue_handler([run](const httplib::Request& req, httplib::Response& res) {
    auto early = answer_before_body(*run, req);
    if (!early) return 100;
    write_answer(*early, res);
    // httplib writes this answer without a length of its own; without one the client would
    // read it until the connection closes and meanwhile send the body it was told not to.
    res.set_header("Content-Length", std::to_string(res.body.size()));
    return res.status;
  });
  server.set_pre_routing_handler([run](const httplib::Request& req, httplib::Response& res) {
    auto early = answer_before_body(*run, req);
    if (!early) return httplib::Server::HandlerResponse::Unhandled;
    write_answer(*early, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(R"([\s\S]*)", [run](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { serve_upload(*run, req, res, reader); });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write_answer(lan::text_error_response(500, "處理失敗"), res);
  });
}

std::string bind_error_text(std::uint16_t port, int err) {
  const std::string detail = err != 0 ? vxr_core::io::os_error_text(err) : std::string("bind failed");
  return "無法綁定埠 " + std::to_string(port) + "（可能已被其他程式占用）：" + detail;
}

}  // namespace

void set_lan_bind_address(std::string address) {
  std::lock_guard<std::mutex> g(g_bind_mutex);
  g_bind_address = std::move(address);
}

void wait_for_stopped_lan_servers() {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.changed.wait(lock, [&r] {
    for (const auto& run : r.runs) {
      if (run->stop_requested.load() && !run->finished) return false;
    }
    return true;
  });
  r.runs.remove_if([](const std::shared_ptr<ServerRun>& run) { return run->finished; });
}

vxr_core::Status restart_lan_server(AppHandle& app, AppState& state, std::uint16_t port, bool enabled) {
  auto slot = state.lan_server.lock();
  std::optional<LanServerHandle> previous;
  previous.swap(*slot);
  if (previous && previous->stop) previous->stop();
  previous.reset();
  if (!enabled) return {};
  if (port == 0) port = DEFAULT_LAN_PORT;

  auto token = lan::make_lan_token();
  if (!token.ok()) return token.error();
  auto run = std::make_shared<ServerRun>(app, *token);
  configure(run);

  const std::string address = bind_address();
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    if (run->server.bind_to_port(address, port)) break;
    const int err = errno;
    if (err == EADDRINUSE && attempt < BIND_RETRIES) {
      std::this_thread::sleep_for(BIND_RETRY_WAIT);
      continue;
    }
    return vxr_core::Error{bind_error_text(port, err), err};
  }
  // httplib listens with a backlog of 5; a burst of phones needs more room.
  if (run->listen_fd >= 0) ::listen(run->listen_fd, LISTEN_BACKLOG);

  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.runs.push_back(run);
  }
  std::thread([run] {
    const bool clean = run->server.listen_after_bind();
    if (!clean && !run->stop_requested.load()) vxr_core::log_error("[lan_server] serve error: accept failed");
    Registry& r = registry();
    {
      std::lock_guard<std::mutex> g(r.mutex);
      run->finished = true;
    }
    r.changed.notify_all();
  }).detach();
  // stop() only takes effect once the server runs; the handle is handed out after that.
  while (!run->server.is_running()) {
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> g(r.mutex);
      if (run->finished) return vxr_core::Error{bind_error_text(port, 0)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  auto guard = std::make_shared<StopOnRelease>(run);
  *slot = LanServerHandle{[guard] { guard->run->request_stop(); }, std::move(*token), port};
  return {};
}

}  // namespace zelvor_app
