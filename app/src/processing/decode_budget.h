// How many bytes of decoded photos preprocessing may hold at full size at once. A 12-megapixel
// photo decodes to 36 MB, and until the chain has scaled it down each step makes a copy or two
// of that size; four workers on four such photos at once held over 400 MB. The budget lets
// small photos through beside each other and keeps large ones to a few at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zelvor_app {

// Decoded bytes of full-size photos that preprocessing holds at once, across every run: two
// 12-megapixel colour photos.
inline constexpr std::uint64_t FULL_SIZE_PHOTO_BUDGET_BYTES = 2ull * 4032 * 3024 * 3;

class DecodeBudget {
 public:
  // Bytes admitted at once by `acquire`.
  explicit DecodeBudget(std::uint64_t limit_bytes) : limit_(limit_bytes) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes counted against the budget until `release` or destruction. Move-only.
  class Grant {
   public:
    Grant() = default;
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Grant& operator=(Grant&& other) noexcept;
    ~Grant() { release(); }
    // Gives the bytes back at once (nothing when already given back).
    void release();

   private:
    friend class DecodeBudget;
    Grant(DecodeBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until `bytes` fit beside the bytes already granted, then counts them. A request larger
  // than the whole budget is granted once nothing else is held, so it runs alone and never waits
  // for ever. Waiters are served as the bytes come back, not strictly in arrival order.
  // Thread-safe.
  Grant acquire(std::uint64_t bytes);

  // Bytes granted now. Thread-safe.
  std::uint64_t in_use() const;
  // Callers waiting in `acquire` now. Thread-safe.
  unsigned waiting() const;

 private:
  void give_back(std::uint64_t bytes);

  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t used_ = 0;
  unsigned holders_ = 0;
  unsigned waiting_ = 0;
};

// The budget of every preprocessing task of the process (FULL_SIZE_PHOTO_BUDGET_BYTES).
DecodeBudget& full_size_photo_budget();

}  // namespace zelvor_app
