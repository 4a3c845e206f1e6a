// Test helper for heap_test: notes each start of the process image, asks for the restart with
// huge pages for malloc's large blocks, then reports what the final image sees.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/heap.h"

int main(int argc, char** argv) {
  // Unbuffered, so that the line survives execv.
  const char start[] = "start\n";
  if (::write(STDOUT_FILENO, start, sizeof start - 1) < 0) return 1;
  vxr_core::restart_with_huge_page_malloc(argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("pid %d\ntunables %s\nargs", static_cast<int>(::getpid()), tunables ? tunables : "(unset)");
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\n");
  return 0;
}
