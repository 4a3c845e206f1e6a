// The error of one local-model request, of the backend start and of a model load.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace zelvor_app {

struct EngineError {
  enum class Kind { Io, NoResponseContent, Api };
  Kind kind = Kind::Api;
  std::string message;  // the operating-system error text (Io) or the message (Api)

  static EngineError api(std::string message) { return {Kind::Api, std::move(message)}; }
  static EngineError io(std::string message) { return {Kind::Io, std::move(message)}; }
  static EngineError no_response_content() { return {Kind::NoResponseContent, {}}; }

  // "IO error: {}", "No response content" or "API error: {}".
  std::string display() const {
    switch (kind) {
      case Kind::Io:
        return "IO error: " + message;
      case Kind::NoResponseContent:
        return "No response content";
      case Kind::Api:
        break;
    }
    return "API error: " + message;
  }

  bool operator==(const EngineError&) const = default;
};

// The answer of one model request: the reply text, or the request's error.
using InferenceReply = std::variant<std::string, EngineError>;

}  // namespace zelvor_app
