// Start-up settings of the C library's allocator, and huge pages for the large image buffers, in
// a process that works on photos.
#pragma once

#include <cstddef>

namespace vxr_core {

// Blocks of at least this many bytes are mapped on their own and given back when freed:
// glibc's largest threshold. Below it lie every working image and tensor; above it a full-size
// 12 MP photo (36 MB) and its deskewed canvas.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{32} << 20;

// The number of malloc arenas: one, shared by every thread.
inline constexpr int MALLOC_ARENAS = 1;

// Sets malloc for a process that works on photos: blocks of LARGE_BLOCK_BYTES or more are
// mappings of their own, returned to the system when freed, and every thread allocates from
// MALLOC_ARENAS arena. By default glibc keeps an arena per thread (up to eight per processor),
// and the freed blocks each keeps are reused only by the threads that use that arena: with four
// preprocessing workers, OpenCV's threads and the runtime's each holding their own, a run held
// hundreds of MB it no longer used. One arena gives a block that one thread frees to the next
// thread that asks. The blocks below the threshold then come from memory already faulted in; a
// threshold of 1 MiB made every image copy and tensor new memory, and page faults took a tenth
// of a run's processor time. (40 phone photos on eight processors: 20 % less time per photo for
// a whole run and the engine alone, 30–50 MiB more at the run's peak.) Call early at start-up,
// before the threads that decode photos start: a thread that has already allocated keeps the
// arena it has (libraries start threads when they are loaded, WebKit's among them).
// Answers whether the allocator took both settings (a sanitizer's allocator, which replaces
// glibc's, may not).
bool tune_malloc_for_photos();

// Size of a transparent huge page on x86-64; large image buffers are aligned to it.
inline constexpr std::size_t HUGE_PAGE_BYTES = std::size_t{2} << 20;

// A block of at least `bytes` bytes mapped on its own, aligned to HUGE_PAGE_BYTES and advised
// for transparent huge pages (madvise MADV_HUGEPAGE), zero-filled; null when the system has no
// memory for it. Each huge page is one page fault instead of 512: a 12 MP photo's 36 MB copy is
// 18 faults instead of about 9000. Where the kernel has transparent huge pages switched off the
// advice changes nothing and the block works the same with small pages. Free it with
// `unmap_large_block` and the same `bytes`. Thread-safe.
void* map_large_block(std::size_t bytes);

// Returns a block of `map_large_block` to the system. Thread-safe.
void unmap_large_block(void* block, std::size_t bytes);

// Makes every OpenCV image buffer (cv::Mat) of LARGE_BLOCK_BYTES or more a block of
// `map_large_block`, given back when the last image using it is released; smaller buffers come
// from the heap as before. Decoded photos, the deskewed canvas and the resampling planes of a
// photo are such buffers. Call once at start-up, before any image is made on another thread;
// images made before keep the allocator they were made with. Not undone.
void use_huge_pages_for_large_images();

}  // namespace vxr_core
