// Ports for servers that tests and benchmarks start on the loopback.
#pragma once

#include <cstdint>
#include <string>

namespace kardelo_test {

// A port that was free a moment ago: a socket bound to port 0 on 127.0.0.1, its port read, the
// socket closed. Another program may take it in between; servers that can bind port 0 themselves
// should. Thread-safe.
std::uint16_t free_port();

// A TCP socket bound to the loopback address `source` (127.0.0.x: a client that plays another
// machine) and connected to `port` on 127.0.0.1; -1 when either step fails. The caller closes it.
int connect_from(const std::string& source, std::uint16_t port);

}  // namespace kardelo_test
