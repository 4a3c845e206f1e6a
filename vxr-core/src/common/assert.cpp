/*
 * Logs before aborting, because std::abort runs no destructors or exit handlers that could report
 * later.
 */
#include "common/assert.h"

#include <cstdlib>

#include "common/log.h"

namespace vxr_core {

void assert_failed(const char* file, int line, const char* condition, const char* what) {
  log_error("%s:%d: assertion failed: %s (%s)", file, line, condition, what);
  std::abort();
}

}  // namespace vxr_core
