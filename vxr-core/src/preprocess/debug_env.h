// The debug switches of the preprocessing traces (VXR_DEBUG_STEPS, VXR_DEBUG_MRZ, VXR_DEBUG_FACE,
// VXR_DEBUG_RED, VXR_DEBUG_HALF, VXR_DEBUG_CARD) and the line writer they print through.
#pragma once

#include <string>

namespace vxr_core::preprocess {

// True when the environment variable is present and its value is valid UTF-8 (the empty value
// included). Read anew on every call, so a step that calls it sees the current environment.
// Thread-safe as long as nobody modifies the environment concurrently (the program never does).
bool debug_var_set(const char* name);

// Hands `line` to the log as one debug line (the default sink writes it and a line feed to
// standard error). A failed write is ignored: a trace must never change what the step does.
void debug_line(const std::string& line);

// printf-style formatting into a std::string (for the traces' {:.1}/{:.2}/{:.3} numbers).
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vxr_core::preprocess
