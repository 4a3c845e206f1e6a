// Puts one request of the local model into the model's own chat format and cuts it where the
// image goes: the text before the media marker is evaluated with the image, the text after it
// is decoded behind the image.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zelvor_app::inference {

struct ChatPrompt {
  std::string prefix;  // the templated text before the marker
  std::string suffix;  // the templated text after it, ending with the opened assistant turn
};

// Builds the user message "{marker}\n{prompt}" and applies `chat_template` to it with the
// assistant's turn opened; without a template the message itself is the templated text. Cuts at
// the first occurrence of the marker. Errors (texts): "chat msg: ..." when the message holds a
// NUL byte, "apply chat template: ..." when llama.cpp refuses the template or its output is not
// UTF-8, "marker missing after templating". Pure apart from the library call; thread-safe.
std::variant<ChatPrompt, std::string> build_chat_prompt(const std::optional<std::string>& chat_template,
                                                        const std::string& marker, const std::string& prompt);

}  // namespace zelvor_app::inference
