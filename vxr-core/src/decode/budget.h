// How much working memory the photos of every run may hold at once at full size. A 12-megapixel
// photo decodes to 36 MB, and until the chain has scaled it down a step's copy of that size lives
// beside it; four workers on four such photos at once held over 400 MB, and a scan of 100 MB
// beside two photos and an engine reading took a run far past its usual peak. One budget covers
// every holder of such memory in the process: the first preprocessing of each photo, its second
// preprocessing without the enhancement chain, and each engine reading (the decoded working
// image and its tensors). It lets small photos through beside each other, keeps large ones to a
// few at a time, and runs a photo larger than the whole budget alone, with no engine reading
// beside it. A photo whose full size would not fit the budget is decoded at reduced size where
// its resolution allows (decode_photo), and counts at that size, with what its decoder holds
// beside the image while it decodes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vxr_core::decode {

// Full-size images a photo holds at once while the chain works on it: the decoded photo and the
// one step copy alive beside it (the quarter turn, the deskewed canvas).
inline constexpr std::uint64_t FULL_SIZE_WORKING_COPIES = 2;

// What one engine reading holds: the decoded working image (longer side at most 2044 px) and
// its RGB copy, the detection input and its probability map (longer side 960 px), with room for
// the recogniser's line batches.
inline constexpr std::uint64_t ENGINE_READING_BYTES = 48ull << 20;

// Bytes of full-size working memory held at once across every run: two 12-megapixel colour
// photos in preprocessing and one engine reading beside them, as many as ran at once before.
inline constexpr std::uint64_t FULL_SIZE_PHOTO_BUDGET_BYTES =
    2ull * 4032 * 3024 * 3 * FULL_SIZE_WORKING_COPIES + ENGINE_READING_BYTES;

// What preprocessing a photo whose decoded size is `decoded_bytes` counts against the budget:
// FULL_SIZE_WORKING_COPIES of it, or, when its decoder holds more than a step's copy beside the
// image while it decodes (`decoder_bytes`: a JPEG's whole-image coefficients, an interlaced PNG's
// sums), the image and that. Saturating.
std::uint64_t preprocessing_bytes(std::uint64_t decoded_bytes, std::uint64_t decoder_bytes = 0);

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

// The budget of every preprocessing task and engine reading of the process
// (FULL_SIZE_PHOTO_BUDGET_BYTES).
DecodeBudget& full_size_photo_budget();

}  // namespace vxr_core::decode
