// Sets a debug variable for the scope of a test and captures standard error.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace page_fixtures {

class ScopedTrace {
 public:
  explicit ScopedTrace(const char* var) : var_(var) {
    setenv(var_, "", 1);
    testing::internal::CaptureStderr();
  }
  ~ScopedTrace() {
    if (!taken_) (void)testing::internal::GetCapturedStderr();
    unsetenv(var_);
  }
  std::string take() {
    taken_ = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  const char* var_;
  bool taken_ = false;
};

}  // namespace page_fixtures
