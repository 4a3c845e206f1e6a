// Start-up settings of the C library's allocator for a process that works on large images.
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
// a whole run and the engine alone, 30–50 MiB more at the run's peak.) Call once at start-up,
// before any other thread starts. Answers whether the allocator took both settings (a sanitizer's
// allocator, which replaces glibc's, may not).
bool tune_malloc_for_photos();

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
