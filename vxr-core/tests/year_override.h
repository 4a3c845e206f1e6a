// Test helper: pins the current year seen by the century rules for the lifetime of the object.
#pragma once

#include <cstdint>

#include "mrz/century.h"

namespace vxr_test {

class ScopedYear {
 public:
  explicit ScopedYear(std::int64_t year) {
    pinned_ = year;
    vxr_core::mrz::set_local_year_source([] { return pinned_; });
  }
  ~ScopedYear() { vxr_core::mrz::set_local_year_source(nullptr); }
  ScopedYear(const ScopedYear&) = delete;
  ScopedYear& operator=(const ScopedYear&) = delete;

 private:
  static inline std::int64_t pinned_ = 0;
};

}  // namespace vxr_test
