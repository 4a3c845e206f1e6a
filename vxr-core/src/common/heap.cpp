#include "common/heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include <opencv2/core.hpp>

namespace vxr_core {

namespace {

std::size_t mapped_length(std::size_t bytes) {
  return (bytes + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
}

// cv::Mat's buffers: those of LARGE_BLOCK_BYTES or more from map_large_block, the others (and
// images over memory the caller owns) from OpenCV's own allocator.
class LargeImageAllocator final : public cv::MatAllocator {
 public:
  explicit LargeImageAllocator(cv::MatAllocator* small) : small_(small) {}

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    if (data != nullptr) return small_->allocate(dims, sizes, type, data, step, flags, usage);
    // The layout OpenCV's own allocator gives: rows packed, each step the size of what it holds.
    std::size_t total = CV_ELEM_SIZE(type);
    for (int i = dims - 1; i >= 0; --i) {
      if (step) step[i] = total;
      total *= static_cast<std::size_t>(sizes[i]);
    }
    if (total < LARGE_BLOCK_BYTES) return small_->allocate(dims, sizes, type, nullptr, step, flags, usage);
    void* block = map_large_block(total);
    if (block == nullptr) CV_Error_(cv::Error::StsNoMem, ("cannot map an image buffer of %zu bytes", total));
    auto* u = new cv::UMatData(this);
    u->data = u->origdata = static_cast<uchar*>(block);
    u->size = total;
    return u;
  }

  bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

  void deallocate(cv::UMatData* u) const override {
    if (u == nullptr) return;
    unmap_large_block(u->origdata, u->size);
    delete u;
  }

 private:
  cv::MatAllocator* small_;
};

}  // namespace

bool tune_malloc_for_photos() {
  // A fixed threshold also switches off glibc's raising of it (and of the trim threshold).
  const bool threshold = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES)) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, MALLOC_ARENAS) == 1;
  return threshold && arenas;
}

void* map_large_block(std::size_t bytes) {
  const std::size_t length = mapped_length(bytes);
  // One huge page more than needed, so that an aligned start lies inside; the rest is unmapped.
  const std::size_t reserved = length + HUGE_PAGE_BYTES;
  void* area = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t start = (base + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
  if (start > base) ::munmap(area, start - base);
  const std::uintptr_t end = start + length;
  if (base + reserved > end) ::munmap(reinterpret_cast<void*>(end), base + reserved - end);
  // Advice only: without it (transparent huge pages off) the block has small pages.
  ::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(start);
}

void unmap_large_block(void* block, std::size_t bytes) {
  if (block != nullptr) ::munmap(block, mapped_length(bytes));
}

void use_huge_pages_for_large_images() {
  static LargeImageAllocator allocator(cv::Mat::getStdAllocator());
  cv::Mat::setDefaultAllocator(&allocator);
}

}  // namespace vxr_core
