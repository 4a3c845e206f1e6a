// Start-up setting of the C library's allocator for a process that works on large images.
#pragma once

#include <cstddef>

namespace vxr_core {

// Blocks of at least this many bytes are mapped on their own and given back when freed.
inline constexpr std::size_t LARGE_BLOCK_BYTES = std::size_t{1} << 20;

// Makes every block of LARGE_BLOCK_BYTES or more (decoded photos, the copies the preprocessing
// steps make of them, model tensors) a mapping of its own that is returned to the system when it
// is freed. By default glibc raises that threshold to the largest block freed so far (up to
// 32 MiB); from then on photo-sized blocks are carved from the arena of the thread that asked,
// and once freed they stay there: with several preprocessing workers and the runtime's threads
// each keeping its own, a run held hundreds of MB it no longer used. Call once at start-up,
// before the first large allocation. Answers whether the allocator took the setting.
bool return_large_blocks_to_system();

}  // namespace vxr_core
