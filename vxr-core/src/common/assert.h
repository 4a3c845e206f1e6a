// One invariant check for programming errors (never for bad input, which is answered as an
// error value): VXR_ASSERT(cond, "what") logs
//   "<file>:<line>: assertion failed: <cond> (<what>)"
// through log_error and aborts the process when `cond` is false. `what` is a C string and is only
// evaluated when the check fails. The check stays on in release builds.
#pragma once

namespace vxr_core {

[[noreturn]] void assert_failed(const char* file, int line, const char* condition, const char* what);

}  // namespace vxr_core

#define VXR_ASSERT(cond, what)                                                 \
  do {                                                                         \
    if (!(cond)) ::vxr_core::assert_failed(__FILE__, __LINE__, #cond, (what)); \
  } while (0)
