#include "preprocess/debug_env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/log.h"
#include "text/unicode.h"

namespace vxr_core::preprocess {

bool debug_var_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && text::is_valid_utf8(value);
}

void debug_line(const std::string& line) { log_debug("%s", line.c_str()); }

std::string format_text(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    out.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace vxr_core::preprocess
