// Waiting for something another thread or process does, instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace kardelo_test {

// Polls `done` every 10 ms until it holds or `limit` has passed; answers its last value. The limit
// is a safety net for a test that would otherwise hang, never a measure of speed.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace kardelo_test
