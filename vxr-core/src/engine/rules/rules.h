// The document rules: the type decision and the field rules that turn the recognised text lines
// of one image into an EngineOutput.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace vxr_core::engine {

// Steps after text recognition: decides the type (when `forced_type` is FORCED_TYPE_NONE, with
// `classify_document`, which may answer NotTargetDocument) and applies the passport or
// travel-permit rules; any other type answers an empty output of that type.
// `lines` are the recognised lines in reading order, each trimmed and non-empty; `boxes`, when
// not empty, holds where each of them lies (one box per line, in the same order) for the rules
// that place a value by its label; boxes of another count are ignored. `unread_lines` holds the
// positions of the lines that hold a character the recogniser saw but could not read: a Chinese
// name taken from one of them is marked for the mapping (`rules::CHINESE_NAME_UNREAD`).
EngineResult fields_from_lines(const std::vector<std::string>& lines, std::uint8_t detected_type,
                               std::uint8_t forced_type, const std::vector<LineBox>& boxes = {},
                               const std::vector<std::size_t>& unread_lines = {});

}  // namespace vxr_core::engine
