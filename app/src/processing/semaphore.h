// A counting semaphore that can hand out several permits at once. Waiters are served in
// arrival order; a request for more permits than are free waits until all of them are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zelvor_app {

class Semaphore {
 public:
  explicit Semaphore(std::uint64_t permits) : free_(permits) {}

  void acquire(std::uint64_t n = 1) {
    std::unique_lock<std::mutex> lk(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    ready_.wait(lk, [&] { return ticket == serving_ && free_ >= n; });
    free_ -= n;
    ++serving_;
    ready_.notify_all();
  }

  void release(std::uint64_t n = 1) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      free_ += n;
    }
    ready_.notify_all();
  }

  std::uint64_t available() {
    std::lock_guard<std::mutex> g(mutex_);
    return free_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint64_t free_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Holds `n` permits for the life of the object.
class SemaphorePermit {
 public:
  SemaphorePermit(Semaphore& s, std::uint64_t n = 1) : s_(s), n_(n) { s_.acquire(n_); }
  ~SemaphorePermit() { s_.release(n_); }
  SemaphorePermit(const SemaphorePermit&) = delete;
  SemaphorePermit& operator=(const SemaphorePermit&) = delete;

 private:
  Semaphore& s_;
  std::uint64_t n_;
};

}  // namespace zelvor_app
