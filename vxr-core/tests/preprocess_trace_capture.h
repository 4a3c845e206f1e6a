// Sets a debug variable for the scope of a test and captures the trace lines it switches on.
#pragma once

#include <cstdlib>
#include <string>

#include "kardelo_test/log_capture.h"

namespace page_fixtures {

class ScopedTrace {
 public:
  explicit ScopedTrace(const char* var) : var_(var) { setenv(var_, "", 1); }
  ~ScopedTrace() { unsetenv(var_); }
  // The trace lines logged since construction, each ending in a newline; capturing stops.
  std::string take() { return log_.take(); }

 private:
  const char* var_;
  kardelo_test::LogCapture log_;
};

}  // namespace page_fixtures
