#include "common/heap.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"

namespace vxr_core {

bool tune_malloc_for_photos() {
  // A fixed threshold also switches off glibc's raising of it (and of the trim threshold).
  const bool threshold = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES)) == 1;
  const bool arenas = ::mallopt(M_ARENA_MAX, MALLOC_ARENAS) == 1;
  return threshold && arenas;
}

void restart_with_huge_page_malloc(char** argv) {
  const char* current = std::getenv("GLIBC_TUNABLES");
  const bool had_tunables = current != nullptr;
  const std::string original = had_tunables ? current : "";
  if (original.find(HUGE_PAGE_MALLOC_TUNABLE) != std::string::npos) return;
  // "1": madvise(MADV_HUGEPAGE) on each mapped block, which is what the usual kernel setting
  // ("madvise") needs.
  const std::string setting = std::string(HUGE_PAGE_MALLOC_TUNABLE) + "=1";
  const std::string tunables = original.empty() ? setting : original + ":" + setting;
  if (::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  const int error = errno;
  // The programs this one starts get the environment it started with.
  if (had_tunables) {
    ::setenv("GLIBC_TUNABLES", original.c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
  log_warn("start-up: cannot start again with huge pages for large blocks (%s); going on without them",
           std::strerror(error));
}

}  // namespace vxr_core
