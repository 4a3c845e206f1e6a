// Finds the JSON value in a model answer, whether the model wrapped it in a Markdown code fence,
// surrounded it with prose, or answered with bare JSON.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vxr_core::pipeline {

// Reads one complete JSON value from `text`: only spaces, tabs, line feeds and carriage returns
// may stand around it; a key given twice keeps its last value. The JSON reader's message on
// failure. Pure.
std::variant<nlohmann::json, std::string> read_json(std::string_view text);

// The JSON value of an answer, tried in this order: the text between the first fence (three
// backticks, a "json" right after it dropped) and the next fence; the text from the first "{"
// through the last "}"; the whole answer. Every text is trimmed of Unicode white space first.
// The error is the message of the last attempt (the whole answer). Pure; thread-safe.
std::variant<nlohmann::json, std::string> strip_code_fences(std::string_view answer);

}  // namespace vxr_core::pipeline
