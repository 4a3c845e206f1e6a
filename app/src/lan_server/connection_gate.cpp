#include "lan_server/connection_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <tuple>

#include "common/assert.h"

namespace zelvor_app::lan {

namespace {

constexpr std::size_t SOCKET_READ_BYTES = 64 * 1024;
// What a head with a bare line feed is answered; the connection then ends.
constexpr std::string_view MALFORMED_HEAD_ANSWER =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

// Lower is given up first: lingering, then idle and untrusted, a slow head, idle and trusted.
int eviction_rank(const Connection& c) {
  if (c.lingering) return 0;
  return 1 + (c.trusted ? 2 : 0) + (c.head_begun ? 1 : 0);
}

}  // namespace

ConnectionGate::ConnectionGate(GateLimits limits, Serve serve) : limits_(limits), serve_(std::move(serve)) {
  VXR_ASSERT(limits_.workers > limits_.max_bodies, "LAN server: the workers must outnumber the body places");
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  VXR_ASSERT(epoll_fd_ >= 0 && wake_fd_ >= 0, "LAN server: epoll or eventfd unavailable");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
  gate_ = std::thread([this] { gate_loop(); });
  for (unsigned i = 0; i < limits_.workers; ++i) workers_.emplace_back([this] { work(); });
}

ConnectionGate::~ConnectionGate() {
  shutdown();
  ::close(epoll_fd_);
  ::close(wake_fd_);
}

void ConnectionGate::shutdown() {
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

void ConnectionGate::admit(int fd) {
  auto c = std::make_unique<Connection>();
  c->fd = fd;
  c->peer = peer_address(fd);
  c->since = Clock::now();
  c->deadline = c->since + limits_.idle_timeout;
  std::lock_guard<std::mutex> g(mutex_);
  const auto held = per_peer_.find(c->peer);
  const bool peer_full = held != per_peer_.end() && held->second >= limits_.connections_per_peer;
  if (stopping_ || peer_full || (connections_ >= limits_.max_connections && !free_a_place())) {
    ::close(fd);
    return;
  }
  ++connections_;
  ++per_peer_[c->peer];
  watch(std::move(c));
}

void ConnectionGate::finish(std::unique_ptr<Connection> c, AfterRequest after) {
  std::lock_guard<std::mutex> g(mutex_);
  if (c->body) {
    c->body = false;
    --bodies_;
    if (auto it = bodies_per_peer_.find(c->peer); it != bodies_per_peer_.end() && --it->second == 0) {
      bodies_per_peer_.erase(it);
    }
    update_contested();
    ready_cv_.notify_all();
  }
  switch (after) {
    case AfterRequest::Close:
      return close_now(*c);
    case AfterRequest::Linger:
      return linger(std::move(c));
    case AfterRequest::KeepAlive:
      return take_next_request(std::move(c));
  }
}

void ConnectionGate::wake_gate() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

// Under mutex_.
void ConnectionGate::watch(std::unique_ptr<Connection> c) {
  if (stopping_) return close_now(*c);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = c->fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) return close_now(*c);
  const int fd = c->fd;
  watched_[fd] = std::move(c);
  wake_gate();  // its deadline may be the next one
}

// Under mutex_; `c` is not watched.
void ConnectionGate::close_now(Connection& c) {
  ::close(c.fd);
  --connections_;
  if (auto it = per_peer_.find(c.peer); it != per_peer_.end() && --it->second == 0) per_peer_.erase(it);
}

// Under mutex_.
std::unique_ptr<Connection> ConnectionGate::unwatch(Watched::iterator it) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->first, nullptr);
  std::unique_ptr<Connection> c = std::move(it->second);
  watched_.erase(it);
  return c;
}

// Under mutex_.
void ConnectionGate::unwatch_and_close(Watched::iterator it) { close_now(*unwatch(it)); }

// Under mutex_: closes the waiting connection that a new one may best replace; false when every
// connection is serving or queued with its request.
bool ConnectionGate::free_a_place() {
  auto victim = watched_.end();
  std::tuple<int, std::size_t, Clock::time_point> best;
  for (auto it = watched_.begin(); it != watched_.end(); ++it) {
    const Connection& c = *it->second;
    const auto held = per_peer_.find(c.peer);
    // The peer holding more connections gives one up first, hence its count negated.
    const std::size_t fewer = SIZE_MAX - (held == per_peer_.end() ? 0 : held->second);
    const auto key = std::make_tuple(eviction_rank(c), fewer, c.since);
    if (victim == watched_.end() || key < best) {
      victim = it;
      best = key;
    }
  }
  if (victim == watched_.end()) return false;
  unwatch_and_close(victim);
  return true;
}

// Under mutex_: `c` answered its request and is kept: its next request is served when its head
// is already in, otherwise it waits in the gate.
void ConnectionGate::take_next_request(std::unique_ptr<Connection> c) {
  c->scanner.reset();
  const HeadScan scan = c->scanner.scan(c->buffer.unread());
  const auto now = Clock::now();
  if (scan.state == HeadScan::State::Complete) {
    c->head_begun = true;
    c->head_deadline = now + limits_.head_deadline;
    return queue_request(std::move(c), scan.announces_body);
  }
  if (scan.state == HeadScan::State::Malformed) return refuse_malformed_head(std::move(c));
  if (stopping_ || c->peer_closed) return close_now(*c);
  c->since = now;
  c->head_begun = c->buffer.size() > 0;
  c->head_deadline = now + limits_.head_deadline;
  c->deadline = c->head_begun ? c->head_deadline : now + limits_.idle_timeout;
  watch(std::move(c));
}

// Under mutex_; `c` is not watched.
void ConnectionGate::refuse_malformed_head(std::unique_ptr<Connection> c) {
  // A fresh or just-answered connection has room in its send buffer for these few bytes; when it
  // has none, the connection is closed unanswered.
  (void)::send(c->fd, MALFORMED_HEAD_ANSWER.data(), MALFORMED_HEAD_ANSWER.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  c->buffer.consume(c->buffer.size());
  linger(std::move(c));
}

// Under mutex_; `c` is not watched. The client may still be sending, so the sending side is shut
// and what arrives is dropped for a while before the close, lest the client meet a reset before
// it has read its answer.
void ConnectionGate::linger(std::unique_ptr<Connection> c) {
  if (stopping_ || c->peer_closed) return close_now(*c);
  ::shutdown(c->fd, SHUT_WR);
  c->lingering = true;
  c->since = Clock::now();
  c->deadline = c->since + limits_.linger_time;
  watch(std::move(c));
}

void ConnectionGate::gate_loop() {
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
// max_head_bytes of one, for the parser to refuse) goes to the workers.
void ConnectionGate::on_readable(Watched::iterator it) {
  Connection& c = *it->second;
  while (true) {
    if (c.lingering) {
      static thread_local char sink[SOCKET_READ_BYTES];
      const ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
      if (n > 0 && (c.dropped += static_cast<std::size_t>(n)) <= limits_.linger_bytes) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      return unwatch_and_close(it);
    }
    const ssize_t n = ::recv(c.fd, c.buffer.room(SOCKET_READ_BYTES), SOCKET_READ_BYTES, MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.commit(static_cast<std::size_t>(n));
      if (!c.head_begun) {
        c.head_begun = true;
        c.head_deadline = Clock::now() + limits_.head_deadline;
        c.deadline = c.head_deadline;
      }
      const HeadScan scan = c.scanner.scan(c.buffer.unread());
      if (scan.state == HeadScan::State::Complete) return queue_request(unwatch(it), scan.announces_body);
      if (scan.state == HeadScan::State::Malformed) return refuse_malformed_head(unwatch(it));
      if (c.buffer.size() >= limits_.max_head_bytes) return queue_request(unwatch(it), false);
      continue;
    }
    if (n == 0) {
      c.peer_closed = true;
      // A client may send its request and shut its side at once; it still gets its answer.
      const HeadScan scan = c.scanner.scan(c.buffer.unread());
      if (scan.state == HeadScan::State::Complete) return queue_request(unwatch(it), scan.announces_body);
      if (scan.state == HeadScan::State::Malformed) return refuse_malformed_head(unwatch(it));
      return unwatch_and_close(it);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    return unwatch_and_close(it);
  }
}

// Under mutex_; `c` is not watched.
void ConnectionGate::queue_request(std::unique_ptr<Connection> c, bool announces_body) {
  c->wants_body = announces_body;
  ready_.push_back(std::move(c));
  if (announces_body) update_contested();
  ready_cv_.notify_one();
}

// Under mutex_.
void ConnectionGate::update_contested() {
  bool waiting = false;
  if (bodies_ >= limits_.max_bodies) {
    for (const auto& c : ready_) waiting = waiting || c->wants_body;
  }
  contested_.store(waiting);
}

// Under mutex_: the first queued request that may be served now: one without a body, or one
// with a body while a body place is free, for the whole server and for its peer.
std::deque<std::unique_ptr<Connection>>::iterator ConnectionGate::next_servable() {
  const bool body_place = bodies_ < limits_.max_bodies;
  for (auto it = ready_.begin(); it != ready_.end(); ++it) {
    const Connection& c = **it;
    if (!c.wants_body) return it;
    if (!body_place) continue;
    const auto held = bodies_per_peer_.find(c.peer);
    if (held == bodies_per_peer_.end() || held->second < limits_.bodies_per_peer) return it;
  }
  return ready_.end();
}

void ConnectionGate::work() {
  while (true) {
    std::unique_ptr<Connection> c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_cv_.wait(lock, [this] { return next_servable() != ready_.end() || (workers_stop_ && ready_.empty()); });
      const auto it = next_servable();
      if (it == ready_.end()) return;
      c = std::move(*it);
      ready_.erase(it);
      if (c->wants_body) {
        c->body = true;
        ++bodies_;
        ++bodies_per_peer_[c->peer];
        update_contested();
      }
    }
    serve_(*this, std::move(c));
  }
}

}  // namespace zelvor_app::lan
