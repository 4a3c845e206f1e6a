#include "common/heap.h"

#include <malloc.h>

namespace vxr_core {

bool return_large_blocks_to_system() {
  // A fixed threshold also switches off glibc's raising of it (and of the trim threshold).
  return ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(LARGE_BLOCK_BYTES)) == 1;
}

}  // namespace vxr_core
