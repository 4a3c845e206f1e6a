// A value behind a mutual-exclusion lock that carries a poisoned mark: when an exception
// unwinds through the locked section, the lock is released as usual but marked, and every later
// use is refused for the lifetime of the object. A session whose run broke off half-way is thus
// never used again.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vxr_core::engine::ppocr {

template <class T>
class PoisonableLock {
 public:
  explicit PoisonableLock(T value) : value_(std::move(value)) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Runs `fn(value)` under the lock and answers its result, or nothing (without running `fn`)
  // when the lock is poisoned. An exception from `fn` marks the lock poisoned and propagates.
  // Thread-safe.
  template <class F>
  auto with(F&& fn) -> std::optional<std::invoke_result_t<F, T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      return std::optional<std::invoke_result_t<F, T&>>(std::forward<F>(fn)(value_));
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // True once a holder ended abnormally. Thread-safe.
  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vxr_core::engine::ppocr
