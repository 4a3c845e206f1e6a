/*
 * Answers debug switches straight from the environment, caching nothing, and sends trace text to
 * stderr as one buffer.
 */
#include "preprocess/ops/debug_env.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/unicode.h"

namespace vxr_core::preprocess {

bool debug_flag_set(const char* name) {
  const char* value = std::getenv(name);
  // A null pointer must not reach string_view, which would measure its length.
  if (value == nullptr) return false;
  return vxr_core::text::is_valid_utf8(std::string_view(value));
}

void trace_line(const char* text) {
  std::string line(text);
  line.push_back('\n');
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vxr_core::preprocess
