// The character dictionary of the recogniser, `dict.json`: exactly one JSON array of strings,
// JSON white space allowed around it and nothing else (no byte-order mark, no trailing comma).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vxr_core::engine::ppocr {

// Parses the bytes of a dictionary strictly. Errors: what is wrong, followed by
// " at line L column C" (1-based; the column counts bytes) of the offending byte, or of the
// end of the text when it ends too early. Thread-safe.
Result<std::vector<std::string>> parse_dictionary(std::string_view json);

}  // namespace vxr_core::engine::ppocr
