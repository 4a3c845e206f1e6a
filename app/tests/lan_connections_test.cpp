// The LAN server's connections on their own, without HTTP: where a request head ends, the
// connection gate (bare line-feed heads, places when connections run short, body places) over
// real loopback sockets with a stand-in for the HTTP server, and the request stream's framing and
// minimum body rate over a socket pair. Small limits keep each fixture small; clients that play
// other phones bind to other loopback addresses (127.0.0.x).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kardelo_test/net.h"
#include "kardelo_test/wait.h"
#include "lan_server/connection_gate.h"
#include "lan_server/request_head.h"
#include "lan_server/request_stream.h"

namespace {

using namespace zelvor_app::lan;
using namespace std::chrono_literals;
using kardelo_test::connect_from;
using kardelo_test::eventually;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the server sends until it closes the connection; none when it is still open after
// `limit` (a safety net, never a measure).
std::optional<std::string> read_to_close(int fd, std::chrono::milliseconds limit = 10s) {
  std::string got;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// True while the server has neither sent anything on `fd` nor closed it.
bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST(RequestHead, ScansAsTheParserReads) {
  using State = HeadScan::State;
  struct Case {
    std::string bytes;
    State state;
    bool body;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete, false},
      {"GET / HTTP/1.1\r\nHost: x\r\n", State::Incomplete, false},
      {"GET / HTTP/1.1\r\nHost: x\n\n", State::Malformed, false},
      {"GET / HTTP/1.1\nHost: x\r\n\r\n", State::Malformed, false},
      {"\n", State::Malformed, false},
      {"\r\n\r\n", State::Complete, false},
      // What follows the head is the body's or the next request's business.
      {"GET / HTTP/1.1\r\n\r\nbody\n\n", State::Complete, false},
      {"POST /u HTTP/1.1\r\ncontent-LENGTH: 10\r\n\r\n", State::Complete, true},
      {"POST /u HTTP/1.1\r\nContent-Length: 0\r\n\r\n", State::Complete, false},
      {"POST /u HTTP/1.1\r\nContent-Length:  0 \r\nContent-Length: 7\r\n\r\n", State::Complete, true},
      {"POST /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", State::Complete, true},
      {"POST /u HTTP/1.1\r\nX-Content-Length: 5\r\n\r\n", State::Complete, false},
      // The parser's header name is everything before the colon, blanks included.
      {"POST /u HTTP/1.1\r\nContent-Length : 5\r\n\r\n", State::Complete, false},
      // The request line is no header.
      {"Content-Length: 5\r\n\r\n", State::Complete, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const HeadScan whole = scan_request_head(c.bytes);
    EXPECT_EQ(whole.state, c.state);
    // A complete head ends with its first empty line.
    const std::size_t size = c.bytes.find("\r\n\r\n") + 4;
    if (c.state == State::Complete) {
      EXPECT_EQ(whole.size, size);
      EXPECT_EQ(whole.announces_body, c.body);
    }
    // Byte by byte, as a slow client sends it: nothing is decided before its last byte.
    HeadScanner scanner;
    HeadScan last;
    const std::size_t end = c.state == State::Complete ? size : c.bytes.size();
    for (std::size_t n = 1; n <= end; ++n) {
      last = scanner.scan(std::string_view(c.bytes).substr(0, n));
      if (n < end && c.state != State::Malformed) {
        EXPECT_EQ(last.state, State::Incomplete) << "at " << n;
      }
    }
    EXPECT_EQ(last.state, c.state);
    EXPECT_EQ(last.size, whole.size);
    EXPECT_EQ(last.announces_body, whole.announces_body);
  }
}

// A connection gate on a loopback port with a stand-in for the HTTP server: each request is
// answered 200 with its path and the connection closed; a request for a path under /hold/ is
// served only once the test lets it go, so it keeps its worker (and its body place) meanwhile.
class GateBench {
 public:
  explicit GateBench(GateLimits limits)
      : gate_(limits, [this](ConnectionGate& g, std::unique_ptr<Connection> c) { serve(g, std::move(c)); }) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 128) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      while (true) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          return;
        }
        gate_.admit(fd);
        ++admitted_;
      }
    });
  }
  ~GateBench() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    release_all();
    gate_.shutdown();
  }

  // A connection from `source` that the gate has taken in (admitted or refused).
  int connect(const std::string& source) {
    const int before = admitted_.load();
    const int fd = connect_from(source, port_);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(eventually([&] { return admitted_.load() > before; }));
    return fd;
  }
  bool contested() { return gate_.contested().load(); }
  // Requests handed back to the gate.
  int finished() const { return finished_.load(); }
  bool served(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex_);
    return served_.count(path) > 0;
  }
  void release(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex_);
    released_.insert(path);
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard<std::mutex> g(mutex_);
    all_released_ = true;
    changed_.notify_all();
  }

 private:
  void serve(ConnectionGate& gate, std::unique_ptr<Connection> c) {
    const std::string_view bytes = c->buffer.unread();
    const auto space = bytes.find(' ');
    const std::string path(bytes.substr(space + 1, bytes.find(' ', space + 1) - space - 1));
    {
      std::unique_lock<std::mutex> lock(mutex_);
      served_.insert(path);
      if (path.rfind("/hold/", 0) == 0) {
        changed_.wait(lock, [&] { return all_released_ || released_.count(path) > 0; });
      }
    }
    const bool keep = path == "/trusted";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(path.size()) +
                               (keep ? "" : "\r\nConnection: close") + "\r\n\r\n" + path;
    send_all(c->fd, answer);
    c->buffer.consume(scan_request_head(c->buffer.unread()).size);
    c->trusted = c->trusted || keep;
    gate.finish(std::move(c), keep ? AfterRequest::KeepAlive : AfterRequest::Close);
    ++finished_;
  }

  ConnectionGate gate_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> admitted_{0};
  std::atomic<int> finished_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> served_;
  std::set<std::string> released_;
  bool all_released_ = false;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: phone\r\n\r\n"; }
std::string post(const std::string& path) {
  return "POST " + path + " HTTP/1.1\r\nHost: phone\r\nContent-Length: 5\r\n\r\n";
}

// The answer to `request` sent on a new connection from `source`.
std::optional<std::string> ask(GateBench& bench, const std::string& source, const std::string& request) {
  const int fd = bench.connect(source);
  send_all(fd, request);
  auto answer = read_to_close(fd);
  ::close(fd);
  return answer;
}

TEST(ConnectionGate, BareLineFeedHeadIsRefusedAtOnceWithoutAWorker) {
  GateLimits limits;
  limits.workers = 2;
  limits.max_bodies = 1;
  GateBench bench(limits);
  std::vector<int> bare;
  for (int i = 0; i < 8; ++i) {
    bare.push_back(bench.connect("127.0.0.21"));
    send_all(bare.back(), "GET /bare HTTP/1.1\r\nHost: x\n\n");
  }
  for (int fd : bare) {
    const auto answer = read_to_close(fd);
    ASSERT_TRUE(answer.has_value()) << "a bare line-feed head was left waiting";
    EXPECT_EQ(answer->rfind("HTTP/1.1 400 ", 0), 0u) << *answer;
    ::close(fd);
  }
  EXPECT_FALSE(bench.served("/bare"));
  EXPECT_NE(ask(bench, "127.0.0.22", get("/other")).value_or("").find("\r\n\r\n/other"), std::string::npos);
}

TEST(ConnectionGate, FullGateGivesTheOldestIdlePlaceToANewClient) {
  GateLimits limits;
  limits.workers = 2;
  limits.max_bodies = 1;
  limits.max_connections = 6;
  limits.connections_per_peer = 3;
  limits.idle_timeout = 60s;
  GateBench bench(limits);
  std::vector<int> idle;
  for (const char* source : {"127.0.0.31", "127.0.0.32"}) {
    for (int i = 0; i < 3; ++i) idle.push_back(bench.connect(source));
  }
  // A peer past its own bound is closed at once, whatever else is free.
  const int fourth = bench.connect("127.0.0.31");
  EXPECT_EQ(read_to_close(fourth), std::optional<std::string>(""));
  ::close(fourth);
  // Every place is taken by a connection that sends nothing: a new client still gets its answer,
  // and the idle connection that has waited longest gave up its place.
  EXPECT_NE(ask(bench, "127.0.0.33", get("/new")).value_or("").find("\r\n\r\n/new"), std::string::npos);
  EXPECT_EQ(read_to_close(idle[0]), std::optional<std::string>(""));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(still_open(idle[i])) << "idle connection " << i;
  for (int fd : idle) ::close(fd);
}

TEST(ConnectionGate, IdleConnectionOfAClientWithoutTheTokenGoesFirst) {
  GateLimits limits;
  limits.workers = 2;
  limits.max_bodies = 1;
  limits.max_connections = 3;
  limits.idle_timeout = 60s;
  GateBench bench(limits);
  // Two kept-alive connections of a client that passed the access check, the oldest, from the
  // peer holding the most; then one that has sent nothing.
  std::vector<int> trusted;
  for (int i = 0; i < 2; ++i) {
    trusted.push_back(bench.connect("127.0.0.51"));
    send_all(trusted.back(), get("/trusted"));
    EXPECT_TRUE(eventually([&] {
      char buf[256];
      return ::recv(trusted.back(), buf, sizeof buf, MSG_DONTWAIT) > 0;
    }));
  }
  ASSERT_TRUE(eventually([&] { return bench.finished() == 2; }));  // both wait in the gate again
  const int untrusted = bench.connect("127.0.0.52");
  EXPECT_NE(ask(bench, "127.0.0.53", get("/new")).value_or("").find("/new"), std::string::npos);
  EXPECT_EQ(read_to_close(untrusted), std::optional<std::string>(""));
  for (int fd : trusted) EXPECT_TRUE(still_open(fd));
  for (int fd : trusted) ::close(fd);
  ::close(untrusted);
}

TEST(ConnectionGate, ConnectionsWithARequestKeepTheirPlaces) {
  GateLimits limits;
  limits.workers = 3;
  limits.max_bodies = 1;
  limits.max_connections = 2;
  GateBench bench(limits);
  const int a = bench.connect("127.0.0.35");
  const int b = bench.connect("127.0.0.36");
  send_all(a, get("/hold/a"));
  send_all(b, get("/hold/b"));
  ASSERT_TRUE(eventually([&] { return bench.served("/hold/a") && bench.served("/hold/b"); }));
  // No place can be freed: the newcomer is closed, the requests in hand are answered.
  const int c = bench.connect("127.0.0.37");
  EXPECT_EQ(read_to_close(c), std::optional<std::string>(""));
  ::close(c);
  bench.release("/hold/a");
  bench.release("/hold/b");
  EXPECT_NE(read_to_close(a).value_or("").find("/hold/a"), std::string::npos);
  EXPECT_NE(read_to_close(b).value_or("").find("/hold/b"), std::string::npos);
  ::close(a);
  ::close(b);
}

TEST(ConnectionGate, BodiesWaitForTheirPlaceWhileOtherRequestsAreServed) {
  GateLimits limits;
  limits.workers = 4;
  limits.max_bodies = 2;
  limits.bodies_per_peer = 1;
  GateBench bench(limits);
  const int a1 = bench.connect("127.0.0.41");
  send_all(a1, post("/hold/a1"));
  ASSERT_TRUE(eventually([&] { return bench.served("/hold/a1"); }));
  // The same peer's second body waits; another peer's is served past it.
  const int a2 = bench.connect("127.0.0.41");
  send_all(a2, post("/hold/a2"));
  const int b1 = bench.connect("127.0.0.42");
  send_all(b1, post("/hold/b1"));
  ASSERT_TRUE(eventually([&] { return bench.served("/hold/b1"); }));
  // Both body places are taken: a third peer's body waits, a request without one is answered.
  const int c1 = bench.connect("127.0.0.43");
  send_all(c1, post("/hold/c1"));
  EXPECT_NE(ask(bench, "127.0.0.44", get("/quick")).value_or("").find("/quick"), std::string::npos);
  EXPECT_FALSE(bench.served("/hold/a2"));
  EXPECT_FALSE(bench.served("/hold/c1"));
  EXPECT_TRUE(eventually([&] { return bench.contested(); }));
  // A place freed by another peer goes to the third peer; the first peer's own frees its second.
  bench.release("/hold/b1");
  EXPECT_TRUE(eventually([&] { return bench.served("/hold/c1"); }));
  EXPECT_FALSE(bench.served("/hold/a2"));
  bench.release("/hold/a1");
  EXPECT_TRUE(eventually([&] { return bench.served("/hold/a2"); }));
  // Nothing waits for a body place any more.
  EXPECT_FALSE(bench.contested());
  bench.release_all();
  for (int fd : {a1, a2, b1, c1}) {
    EXPECT_TRUE(read_to_close(fd).has_value());
    ::close(fd);
  }
}

// One end of a socket pair as the connection, the other as the client.
class StreamBench : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    connection_.fd = sv[0];
    client_ = sv[1];
  }
  void TearDown() override {
    ::close(connection_.fd);
    ::close(client_);
  }
  // Reads the body to its end; false when a read failed.
  static bool read_body(RequestStream& stream, std::string& body) {
    char buf[8192];
    while (true) {
      const ssize_t n = stream.read(buf, sizeof buf);
      if (n < 0) return false;
      if (n == 0) return true;
      body.append(buf, static_cast<std::size_t>(n));
    }
  }

  Connection connection_;
  int client_ = -1;
};

TEST_F(StreamBench, ReadsExactlyTheBodyItsLengthGives) {
  RequestStream stream(connection_, StreamLimits{});
  stream.begin_request(Clock::now() + 5s);
  stream.on_head("POST", {"11"}, {});
  ASSERT_TRUE(send_all(client_, "hello world" + get("/next")));
  std::string body;
  ASSERT_TRUE(read_body(stream, body));
  EXPECT_EQ(body, "hello world");
  EXPECT_TRUE(stream.reusable());
  // The next request, sent with the body, stays for the gate.
  EXPECT_EQ(connection_.buffer.unread(), get("/next"));
}

TEST_F(StreamBench, BodyBelowTheMinimumRateFails) {
  StreamLimits limits;
  limits.rate_window = 100ms;
  limits.min_window_bytes = 1000;
  RequestStream stream(connection_, limits);
  stream.begin_request(Clock::now() + 5s);
  stream.on_head("POST", {"100000"}, {});
  // Ten bytes, then nothing while the connection stays open.
  ASSERT_TRUE(send_all(client_, "0123456789"));
  std::string body;
  EXPECT_FALSE(read_body(stream, body));
  EXPECT_TRUE(stream.too_slow());
  EXPECT_FALSE(stream.reusable());
  EXPECT_EQ(body, "0123456789");
}

TEST_F(StreamBench, SlowBodyGivesUpItsPlaceWhenAnotherWaits) {
  StreamLimits limits;
  limits.rate_window = 60s;  // the window alone would keep it for a minute
  limits.min_window_bytes = 60000;
  limits.contested_grace = 100ms;
  limits.contested_check = 20ms;
  const std::atomic<bool> contested{true};
  RequestStream stream(connection_, limits, &contested);
  stream.begin_request(Clock::now() + 5s);
  stream.on_head("POST", {"100000"}, {});
  ASSERT_TRUE(send_all(client_, "0123456789"));
  std::string body;
  EXPECT_FALSE(read_body(stream, body));
  EXPECT_TRUE(stream.too_slow());
}

TEST_F(StreamBench, BodyThatKeepsComingIsReadWhole) {
  StreamLimits limits;
  limits.rate_window = 100ms;
  limits.min_window_bytes = 1000;
  limits.contested_grace = 100ms;
  // Even while another body waits for a place.
  const std::atomic<bool> contested{true};
  RequestStream stream(connection_, limits, &contested);
  stream.begin_request(Clock::now() + 5s);
  const std::string sent(60000, 'x');
  stream.on_head("POST", {std::to_string(sent.size())}, {});
  // Sent before the first read, so the rate is judged on bytes that are all there.
  ASSERT_TRUE(send_all(client_, sent));
  std::string body;
  EXPECT_TRUE(read_body(stream, body));
  EXPECT_FALSE(stream.too_slow());
  EXPECT_EQ(body.size(), sent.size());
}

}  // namespace
