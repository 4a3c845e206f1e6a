// Start-up settings of the C library's allocator for a process that works on large images.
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

// The C library's setting (GLIBC_TUNABLES) under which malloc asks the kernel for transparent
// huge pages on the blocks it maps.
inline constexpr const char* HUGE_PAGE_MALLOC_TUNABLE = "glibc.malloc.hugetlb";

// Every block mapped on its own is new memory the kernel must fault in page by page: a 12 MP
// photo's 36 MB copy is about 9000 faults with 4 KiB pages and 18 with 2 MiB pages, and a
// recognition run maps several such blocks per photo and per model run. glibc asks for huge
// pages only when HUGE_PAGE_MALLOC_TUNABLE is set in the environment the process started with
// (it is read before main). So this starts the program again in place (execv of
// /proc/self/exe, same process id and arguments, open descriptors kept) with the setting added
// to GLIBC_TUNABLES, unless the setting is already there (whatever its value: a user's own
// choice stands). Answers only when no restart is needed or execv failed; the process then goes
// on with small pages, which work the same, slower. Where the kernel has transparent huge pages
// switched off the setting changes nothing. Call first thing in main, before any thread starts.
void restart_with_huge_page_malloc(char** argv);

}  // namespace vxr_core
