/*
 * Limits the memory that concurrent photo work claims: acquire blocks until a request fits, and
 * the returned Grant gives its bytes back on release. The counters change only under the mutex.
 */
#include "decode/budget.h"

#include <algorithm>

namespace vxr_core::decode {

DecodeBudget::Grant& DecodeBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
  }
  return *this;
}

void DecodeBudget::Grant::release() {
  if (budget_ == nullptr) return;
  budget_->give_back(bytes_);
  budget_ = nullptr;
}

DecodeBudget::Grant DecodeBudget::acquire(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiting_;
  // With no holders any size passes, so an oversized request runs alone instead of waiting
  // forever. used_ may then exceed limit_, hence the check before the unsigned subtraction.
  freed_.wait(lock, [&] { return holders_ == 0 || (used_ <= limit_ && bytes <= limit_ - used_); });
  --waiting_;
  used_ += bytes;
  ++holders_;
  return Grant(this, bytes);
}

void DecodeBudget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_ -= bytes;
    --holders_;
  }
  // Waiters want different amounts, so waking just one might pick one that still does not fit.
  freed_.notify_all();
}

std::uint64_t DecodeBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

unsigned DecodeBudget::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

std::uint64_t preprocessing_bytes(std::uint64_t decoded_bytes, std::uint64_t decoder_bytes) {
  // Sums saturate instead of wrapping. If the constant were 3, 100 decoded and 150 decoder bytes
  // would give 100 + max(200, 150) = 300.
  const std::uint64_t copies = decoded_bytes > UINT64_MAX / (FULL_SIZE_WORKING_COPIES - 1)
                                   ? UINT64_MAX
                                   : decoded_bytes * (FULL_SIZE_WORKING_COPIES - 1);
  const std::uint64_t beside = std::max(copies, decoder_bytes);
  return beside > UINT64_MAX - decoded_bytes ? UINT64_MAX : decoded_bytes + beside;
}

DecodeBudget& full_size_photo_budget() {
  static DecodeBudget budget(FULL_SIZE_PHOTO_BUDGET_BYTES);
  return budget;
}

}  // namespace vxr_core::decode
