// Debug switches of the preprocessing steps, read from the environment on every call.
#pragma once

namespace vxr_core::preprocess {

// True when the environment variable `name` is present and its value is valid UTF-8 (the empty
// value included). Reads the environment anew on each call; thread-safe as long as nobody calls
// setenv concurrently (the program never does while workers run).
bool debug_flag_set(const char* name);

// Writes one already formatted trace line (without the line feed) to standard error in a single
// call, so lines of concurrent workers do not interleave. A failed write is ignored.
void trace_line(const char* text);

}  // namespace vxr_core::preprocess
