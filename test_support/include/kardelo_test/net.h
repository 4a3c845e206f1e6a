// Ports for servers that tests and benchmarks start on the loopback.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kardelo_test {

// A port that was free a moment ago: a socket bound to port 0 on 127.0.0.1, its port read, the
// socket closed. Another program may take it in between; servers that can bind port 0 themselves
// should. Thread-safe.
std::uint16_t free_port();

// A TCP socket bound to the loopback address `source` (127.0.0.x: a client that plays another
// machine) and connected to `port` on 127.0.0.1; -1 when either step fails. The caller closes it.
int connect_from(const std::string& source, std::uint16_t port);

// A flood of connections that send nothing: a child process holds `per_source` connections from
// each loopback address of `sources` to `port` on 127.0.0.1 and opens each again as soon as the
// server closes it, until the flood is destroyed (the child is killed then, and also when this
// process dies). A process of its own, so its descriptors do not count against the process under
// test.
class ConnectionFlood {
 public:
  ConnectionFlood(const std::vector<std::string>& sources, int per_source, std::uint16_t port);
  ~ConnectionFlood();
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Waits until every connection has been opened once; false when the child could not start or
  // `limit` passed first.
  bool wait_until_open(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;
};

}  // namespace kardelo_test
