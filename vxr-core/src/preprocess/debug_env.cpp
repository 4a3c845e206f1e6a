/*
 * Tells whether a debug switch is set; its value need only be valid UTF-8.
 */
#include "preprocess/debug_env.h"

#include <cstdlib>

#include "text/unicode.h"

namespace vxr_core::preprocess {

bool debug_var_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && text::is_valid_utf8(value);
}

}  // namespace vxr_core::preprocess
