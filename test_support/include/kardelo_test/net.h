// Ports for servers that tests and benchmarks start on the loopback.
#pragma once

#include <cstdint>

namespace kardelo_test {

// A port that was free a moment ago: a socket bound to port 0 on 127.0.0.1, its port read, the
// socket closed. Another program may take it in between; servers that can bind port 0 themselves
// should. Thread-safe.
std::uint16_t free_port();

}  // namespace kardelo_test
