// The LAN server against clients that phones are not: bodies past the limit in every framing,
// malformed lengths, heads that end their lines with a bare line feed, slow and idle connections,
// many connections from one address, a flood of connections from many, slow uploads, a client
// that half-closes after its upload, and pipelined requests. Raw sockets on the real server on
// 127.0.0.1; a client that plays another phone binds to another loopback address (127.0.0.x).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kardelo_test/wait.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;
using kardelo_test::connect_from;
using kardelo_test::eventually;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LIMIT = 67'108'864;
constexpr std::size_t MAX_PART = 26'214'400;
constexpr const char* BOUNDARY = "kardeloBoundary7";
const std::string READ_DATA_FAILED = "讀取上傳資料失敗：Error parsing `multipart/form-data` request";
const std::string READ_FILE_FAILED = "讀取檔案失敗：Error parsing `multipart/form-data` request";

// Sends all of `bytes`; false once the server no longer takes them.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to `timeout` for the socket to be readable; answers what one recv gives: bytes, or
// "" at the end of the stream or on a reset; nullopt when nothing came in time.
std::optional<std::string> receive(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
  char buf[65536];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

struct RawAnswer {
  int status = 0;  // 0: no answer
  std::string head;
  std::string body;
};

// Reads one answer (its head and the body its Content-Length gives) within `timeout`; the bytes
// after it stay in `pending`.
RawAnswer read_answer(int fd, std::string& pending, std::chrono::milliseconds timeout = 10s) {
  RawAnswer answer;
  const auto deadline = Clock::now() + timeout;
  auto more = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return false;
    auto got = receive(fd, left);
    if (!got || got->empty()) return false;
    pending += *got;
    return true;
  };
  std::size_t end;
  while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!more()) return answer;
  }
  answer.head = pending.substr(0, end + 2);
  std::size_t length = 0;
  for (const char* name : {"Content-Length: ", "content-length: "}) {
    if (auto at = answer.head.find(name); at != std::string::npos) length = std::stoul(answer.head.substr(at + 16));
  }
  while (pending.size() < end + 4 + length) {
    if (!more()) return answer;
  }
  answer.body = pending.substr(end + 4, length);
  pending.erase(0, end + 4 + length);
  answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

// True when the server has closed the connection (end of stream or reset) within `timeout`.
bool closed_within(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto got = receive(fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (!got) return false;
    if (got->empty()) return true;
  }
  return false;
}

// True while the server has neither sent anything on `fd` nor closed it.
bool still_open(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::string part_head(std::size_t i) {
  return std::string("--") + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"p" +
         std::to_string(i) + ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
}

// A multipart body whose parts have the sizes `sizes`, each filled with its own byte.
std::string multipart(const std::vector<std::size_t>& sizes) {
  std::string body;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) body += "\r\n";
    body += part_head(i);
    body.append(sizes[i], static_cast<char>('a' + i));
  }
  body += std::string("\r\n--") + BOUNDARY + "--\r\n";
  return body;
}

// The size of the multipart body around parts of `sizes`, without the parts' data.
std::size_t overhead(std::size_t parts) {
  std::vector<std::size_t> zero(parts, 0);
  return multipart(zero).size();
}

std::string chunked(std::string_view body, std::size_t chunk = 65536) {
  std::string wire;
  wire.reserve(body.size() + body.size() / chunk * 12 + 16);
  char line[32];
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    const std::size_t n = std::min(chunk, body.size() - at);
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    wire += line;
    wire.append(body.substr(at, n));
    wire += "\r\n";
  }
  return wire + "0\r\n\r\n";
}

class LanClients : public LanServerBench {
 protected:
  std::string upload_head(const std::string& id, const std::string& framing) {
    return "POST /api/projects/" + id + "/upload?t=" + token() +
           " HTTP/1.1\r\nHost: phone\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY + "\r\n" + framing +
           "\r\n";
  }

  std::size_t stored_photos(const std::string& id) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(state().projects_dir / id / "images", ec)) {
      n += e.path().filename() != ".hashes";
    }
    return n;
  }

  // Sends `request` from its own thread (a refused body may stop being taken) and reads the answer.
  RawAnswer exchange(const std::string& request, const std::string& source = "127.0.0.1", bool* closed = nullptr) {
    const int fd = connect_from(source, port_);
    EXPECT_GE(fd, 0);
    std::thread sender([fd, &request] { send_all(fd, request); });
    std::string pending;
    RawAnswer answer = read_answer(fd, pending, 60s);
    if (closed) *closed = closed_within(fd, 5s);
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    return answer;
  }
};

TEST_F(LanClients, BodyLimitHoldsInEveryFraming) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  // Three parts that fill the body to exactly the limit.
  const std::size_t third = LIMIT - overhead(3) - 2 * MAX_PART;
  const std::string at_limit = multipart({MAX_PART, MAX_PART, third});
  ASSERT_EQ(at_limit.size(), LIMIT);
  // One byte over: the limit is passed in the closing delimiter, after the last part.
  const std::string one_over = multipart({MAX_PART, MAX_PART, third + 1});
  // The limit passed inside the third part's data, 5,000 bytes before its end.
  const std::string in_part = multipart({MAX_PART, MAX_PART, third + 5000});
  // The limit passed in the header block of a fourth part, whose delimiter begins 60 bytes before.
  const std::size_t closing = overhead(0);
  const std::string in_headers =
      multipart({MAX_PART, MAX_PART, LIMIT - 60 - (overhead(3) - closing) - 2 * MAX_PART, 10});
  ASSERT_EQ(in_headers.rfind(std::string("\r\n--") + BOUNDARY, LIMIT), LIMIT - 60);
  ASSERT_GT(in_headers.find("\r\n\r\n", LIMIT - 60), LIMIT);

  struct Case {
    std::string name;
    std::string framing;  // the framing headers
    std::string body;     // as sent
    int status;
    std::string answer;  // empty: the JSON counts of `stored`
    std::size_t stored;
  };
  const std::vector<Case> cases = {
      {"declared limit", "Content-Length: " + std::to_string(LIMIT) + "\r\n", at_limit, 200, "", 3},
      {"declared limit + 1", "Content-Length: " + std::to_string(LIMIT + 1) + "\r\n", one_over, 400, READ_DATA_FAILED,
       0},
      {"chunked limit", "Transfer-Encoding: chunked\r\n", chunked(at_limit), 200, "", 0},
      {"chunked limit + 1 in the closing delimiter", "Transfer-Encoding: chunked\r\n", chunked(one_over), 400,
       READ_DATA_FAILED, 0},
      {"chunked past the limit inside a part", "Transfer-Encoding: chunked\r\n", chunked(in_part), 400,
       READ_FILE_FAILED, 0},
      {"chunked past the limit between parts", "Transfer-Encoding: chunked\r\n", chunked(in_headers), 400,
       READ_DATA_FAILED, 0},
      {"chunked in odd pieces", "Transfer-Encoding: chunked\r\n", chunked(multipart({7, 70000}), 4097), 200, "", 2},
      {"no length and no chunks", "", multipart({100}), 400, READ_DATA_FAILED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = stored_photos(id);
    bool closed = false;
    const RawAnswer a =
        exchange(upload_head(id, c.framing) + c.body, "127.0.0.1", c.answer.empty() ? nullptr : &closed);
    EXPECT_EQ(a.status, c.status);
    if (c.answer.empty()) {
      // The photos at the limit are the ones the declared-length case stored: skipped, not refused.
      EXPECT_EQ(a.body, c.stored > 0
                            ? R"({"uploaded":)" + std::to_string(c.stored) + R"(,"skipped":0,"scheduled":true})"
                            : R"({"uploaded":0,"skipped":3,"scheduled":false})");
    } else {
      EXPECT_EQ(a.body, c.answer);
      EXPECT_TRUE(closed) << "a refused body left the connection open";
    }
    EXPECT_EQ(stored_photos(id), before + c.stored);
  }
}

TEST_F(LanClients, MalformedLengthsAreRefusedAtOnce) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const std::vector<std::string> framings = {
      "Content-Length: -1\r\n",
      "Content-Length: 99999999999999999999999\r\n",
      "Content-Length: 5\r\nContent-Length: 6\r\n",
      "Content-Length: 5, 6\r\n",
      "Content-Length: 0x10\r\n",
      "Transfer-Encoding: gzip, chunked\r\n",
      "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
  };
  for (const auto& framing : framings) {
    SCOPED_TRACE(framing);
    // Only the head is sent: the answer must not wait for a body.
    const int fd = connect_from("127.0.0.1", port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, upload_head(id, framing)));
    std::string pending;
    const RawAnswer a = read_answer(fd, pending, 5s);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Invalid `Content-Length` or `Transfer-Encoding` header");
    EXPECT_TRUE(closed_within(fd, 5s));
    ::close(fd);
  }
  // Equal lengths given twice are one length.
  const std::string body = multipart({5});
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const RawAnswer twice = exchange(upload_head(id, length + length) + body);
  EXPECT_EQ(twice.status, 200);
  EXPECT_EQ(twice.body, R"({"uploaded":1,"skipped":0,"scheduled":true})");
}

TEST_F(LanClients, SlowAndIdleClientsDoNotLockOthersOut) {
  ASSERT_TRUE(start().ok());
  constexpr int SLOW = 20;
  constexpr int IDLE = 200;
  std::vector<int> slow, idle;
  for (int i = 0; i < SLOW; ++i) {
    slow.push_back(connect_from("127.0.0." + std::to_string(2 + i), port_));
    ASSERT_GE(slow.back(), 0);
  }
  for (int i = 0; i < IDLE; ++i) {
    idle.push_back(connect_from("127.0.0." + std::to_string(2 + SLOW + i), port_));
    ASSERT_GE(idle.back(), 0);
  }
  // The slow ones send their head a byte at a time, one every 200 ms, until they are closed.
  const std::string head = "GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  std::atomic<bool> sending{true};
  std::atomic<int> rounds{0};
  std::vector<std::atomic<bool>> slow_closed(SLOW);
  std::thread trickle([&] {
    for (std::size_t at = 0; sending.load(); at = (at + 1) % (head.size() - 4)) {
      for (int i = 0; i < SLOW; ++i) {
        if (!slow_closed[i] && !send_all(slow[i], head.substr(at, 1))) slow_closed[i] = true;
      }
      ++rounds;
      std::this_thread::sleep_for(200ms);
    }
  });
  // Every slow one has begun its head.
  ASSERT_TRUE(eventually([&] { return rounds.load() >= 2; }));

  const RawAnswer a = exchange(head, "127.0.0.250");
  EXPECT_EQ(a.status, 200);
  // Answered while every slow sender still holds its connection with its head unfinished.
  for (int i = 0; i < SLOW; ++i) EXPECT_TRUE(!slow_closed[i] && still_open(slow[i])) << "slow sender " << i;

  // The slow ones are closed by the deadline of their head, the idle ones after their idle time.
  for (int i = 0; i < SLOW; ++i) {
    EXPECT_TRUE(slow_closed[i] || closed_within(slow[i], 10s)) << "slow sender " << i << " still open";
  }
  sending = false;
  trickle.join();
  for (int i = 0; i < IDLE; ++i) {
    EXPECT_TRUE(closed_within(idle[i], 10s)) << "idle connection " << i << " still open";
  }
  for (int fd : slow) ::close(fd);
  for (int fd : idle) ::close(fd);
}

TEST_F(LanClients, OnePeerHoldsABoundedNumberOfConnections) {
  ASSERT_TRUE(start().ok());
  std::vector<int> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(connect_from("127.0.0.3", port_));
    ASSERT_GE(held.back(), 0);
  }
  // The kernel completes the connection; the server closes it at once, unanswered.
  const int extra = connect_from("127.0.0.3", port_);
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(closed_within(extra, 2s));
  ::close(extra);
  // Another address is served, and so is this one again once it lets go of one connection.
  EXPECT_EQ(exchange("GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n", "127.0.0.4").status, 200);
  ::close(held.back());
  held.pop_back();
  // Once the server has seen the close, the peer has a place again.
  EXPECT_TRUE(eventually([&] {
    return exchange("GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n", "127.0.0.3").status == 200;
  }));
  for (int fd : held) ::close(fd);
}

TEST_F(LanClients, HalfClosedClientGetsItsAnswer) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const std::string body = multipart({1000, 2000});
  for (const std::string& framing :
       {"Content-Length: " + std::to_string(body.size()) + "\r\n", std::string("Transfer-Encoding: chunked\r\n")}) {
    SCOPED_TRACE(framing);
    const std::size_t before = stored_photos(id);
    const int fd = connect_from("127.0.0.5", port_);
    ASSERT_GE(fd, 0);
    const bool is_chunked = framing.find("chunked") != std::string::npos;
    ASSERT_TRUE(send_all(fd, upload_head(id, framing) + (is_chunked ? chunked(body) : body)));
    ::shutdown(fd, SHUT_WR);
    std::string pending;
    const RawAnswer a = read_answer(fd, pending);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, before == 0 ? R"({"uploaded":2,"skipped":0,"scheduled":true})"
                                  : R"({"uploaded":0,"skipped":2,"scheduled":false})");
    EXPECT_TRUE(closed_within(fd, 5s));
    ::close(fd);
  }
  EXPECT_EQ(stored_photos(id), 2u);
}

TEST_F(LanClients, PipelinedAndKeptAliveRequestsAreEachAnswered) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const std::string get = "GET /api/projects/" + id + "/status?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  const std::string body = multipart({10});
  const std::string chunked_upload = upload_head(id, "Transfer-Encoding: chunked\r\n") + chunked(body, 3);
  const int fd = connect_from("127.0.0.6", port_);
  ASSERT_GE(fd, 0);
  // Three requests in one write, a chunked upload among them, then one more on the same
  // connection once their answers are read.
  ASSERT_TRUE(send_all(fd, get + chunked_upload + get));
  std::string pending;
  EXPECT_EQ(read_answer(fd, pending).body, R"({"status":"idle"})");
  EXPECT_EQ(read_answer(fd, pending).body, R"({"uploaded":1,"skipped":0,"scheduled":true})");
  EXPECT_EQ(read_answer(fd, pending).status, 200);
  ASSERT_TRUE(send_all(fd, get));
  EXPECT_EQ(read_answer(fd, pending).status, 200);
  ::close(fd);
}

TEST_F(LanClients, BareLineFeedHeadsAreRefusedAtOnce) {
  ASSERT_TRUE(start().ok());
  // A head begun before everything below: the server closes it at its deadline, so while it is
  // open, no deadline has passed.
  const int begun = connect_from("127.0.0.9", port_);
  ASSERT_GE(begun, 0);
  ASSERT_TRUE(send_all(begun, "GET /api/projects"));
  // Eight from one address, as many as there were workers: none may wait for the rest of a head.
  std::vector<int> bare;
  for (int i = 0; i < 8; ++i) {
    bare.push_back(connect_from("127.0.0.7", port_));
    ASSERT_GE(bare.back(), 0);
    ASSERT_TRUE(send_all(bare.back(), "GET / HTTP/1.1\r\nHost: x\n\n"));
  }
  const RawAnswer other = exchange("GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n", "127.0.0.8");
  EXPECT_EQ(other.status, 200);
  for (int fd : bare) {
    std::string pending;
    EXPECT_EQ(read_answer(fd, pending).status, 400);
    EXPECT_TRUE(closed_within(fd, 5s));
    ::close(fd);
  }
  EXPECT_TRUE(still_open(begun)) << "the bare line-feed heads were answered only at a head deadline";
  ::close(begun);
  // The same head with CR LF is the mobile page.
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n", "127.0.0.7").status, 200);
}

TEST_F(LanClients, ConnectionFloodLeavesRoomForAnotherAddress) {
  ASSERT_TRUE(start().ok());
  // Eight addresses with 64 connections each, every one opened again as soon as it is closed:
  // together as many as the server holds.
  std::vector<std::string> sources;
  for (int i = 1; i <= 8; ++i) sources.push_back("127.0.1." + std::to_string(i));
  kardelo_test::ConnectionFlood flood(sources, 64, port_);
  ASSERT_TRUE(flood.wait_until_open());
  const std::string get = "GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(exchange(get, "127.0.2.1").status, 200);
  }
}

TEST_F(LanClients, SlowUploadsLeaveRoomForOtherRequests) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  // Eight uploads from eight addresses that declare 10 MB and then send a byte at a time.
  constexpr int SLOW = 8;
  const std::string head = upload_head(id, "Content-Length: 10000000\r\n") + part_head(0);
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    slow.push_back(connect_from("127.0.0." + std::to_string(60 + i), port_));
    ASSERT_GE(slow.back(), 0);
    ASSERT_TRUE(send_all(slow.back(), head));
  }
  std::atomic<bool> sending{true};
  std::thread trickle([&] {
    while (sending.load()) {
      for (int fd : slow) (void)::send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(200ms);
    }
  });
  // Another phone lists the projects meanwhile, and sends a photo: the slow ones, below the
  // minimum rate, give up their places to it.
  const RawAnswer listed =
      exchange("GET /api/projects?t=" + token() + " HTTP/1.1\r\nHost: phone\r\n\r\n", "127.0.0.70");
  EXPECT_EQ(listed.status, 200);
  for (int i = 0; i < SLOW; ++i) EXPECT_TRUE(still_open(slow[i])) << "slow upload " << i;
  const std::string body = multipart({100});
  const RawAnswer sent =
      exchange(upload_head(id, "Content-Length: " + std::to_string(body.size()) + "\r\n") + body, "127.0.0.71");
  EXPECT_EQ(sent.body, R"({"uploaded":1,"skipped":0,"scheduled":true})");
  // The slow ones are refused, and nothing of theirs is stored.
  for (int i = 0; i < SLOW; ++i) {
    std::string pending;
    const RawAnswer refused = read_answer(slow[i], pending, 60s);
    EXPECT_EQ(refused.status, 400) << "slow upload " << i;
    EXPECT_EQ(refused.body, READ_FILE_FAILED);
  }
  sending = false;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(stored_photos(id), 1u);
}

}  // namespace
