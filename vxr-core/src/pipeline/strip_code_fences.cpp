#include "pipeline/strip_code_fences.h"

#include "text/unicode.h"

namespace vxr_core::pipeline {

namespace {

constexpr std::string_view FENCE = "```";

// Unicode trim of text that may not be valid UTF-8: the invalid bytes stay where they are, since
// they can only make the JSON reader fail as it would anyway.
std::string trimmed(std::string_view text) {
  if (text::is_valid_utf8(text)) return text::trim(text);
  const auto first = text.find_first_not_of(" \t\n\r\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\v\f");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::variant<nlohmann::json, std::string> read_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
}

std::variant<nlohmann::json, std::string> strip_code_fences(std::string_view answer) {
  const std::string t = trimmed(answer);
  const std::string_view view(t);
  if (const auto open = view.find(FENCE); open != std::string_view::npos) {
    std::string_view rest = view.substr(open + FENCE.size());
    if (rest.size() >= 4 && rest.substr(0, 4) == "json") rest.remove_prefix(4);
    if (const auto close = rest.find(FENCE); close != std::string_view::npos) {
      auto inner = read_json(trimmed(rest.substr(0, close)));
      if (std::holds_alternative<nlohmann::json>(inner)) return inner;
    }
  }
  const auto brace = view.find('{');
  const auto end = view.rfind('}');
  if (brace != std::string_view::npos && end != std::string_view::npos && brace < end) {
    auto inner = read_json(view.substr(brace, end - brace + 1));
    if (std::holds_alternative<nlohmann::json>(inner)) return inner;
  }
  return read_json(view);
}

}  // namespace vxr_core::pipeline
