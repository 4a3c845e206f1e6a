// The debug switches of the preprocessing traces (VXR_DEBUG_STEPS, VXR_DEBUG_MRZ, VXR_DEBUG_FACE,
// VXR_DEBUG_RED, VXR_DEBUG_HALF, VXR_DEBUG_CARD). A step that finds its switch set writes its
// trace lines with log_debug (common/log.h), which a failed write never disturbs.
#pragma once

#include "common/log.h"

namespace vxr_core::preprocess {

// True when the environment variable is present and its value is valid UTF-8 (the empty value
// included). Read anew on every call, so a step that calls it sees the current environment.
// Thread-safe as long as nobody modifies the environment concurrently (the program never does).
bool debug_var_set(const char* name);

}  // namespace vxr_core::preprocess
