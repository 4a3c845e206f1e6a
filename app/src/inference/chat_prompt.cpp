/*
 * Wraps one user message in a model's chat template and splits the result around the media marker.
 * The message is built, templated into a buffer that grows at most once, checked as UTF-8 and then
 * cut, and a step that fails returns its error text at once. The NUL and UTF-8 checks belong to
 * the template path; without a template the message goes straight to the cut.
 */
#include "inference/chat_prompt.h"

#include <cstdint>
#include <vector>

#include "inference/llama_binding.h"
#include "text/unicode.h"

namespace zelvor_app::inference {

namespace {

// The index of the first byte that does not start or continue a valid UTF-8 sequence, and the
// length of the bad sequence; none when the text is valid.
std::optional<std::pair<std::size_t, std::size_t>> first_utf8_error(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      return std::make_pair(i, std::size_t{1});
    }
    // The shift leaves the payload bits of the lead byte: mask 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    char32_t cp = c & (0x7F >> len);
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the bytes that matched are counted: E2 82 followed by 'A' reports length 2 and leaves
    // the 'A' out.
    if (k < len) return std::make_pair(i, k);
    // `min` rejects overlong forms: C0 80 decodes to 0, below 0x80, and is reported with its full
    // length of 2.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::make_pair(i, len);
    i += len;
  }
  return std::nullopt;
}

}  // namespace

std::variant<ChatPrompt, std::string> build_chat_prompt(const std::optional<std::string>& chat_template,
                                                        const std::string& marker, const std::string& prompt) {
  const std::string content = marker + "\n" + prompt;
  std::string templated;
  if (!chat_template) {
    templated = content;
  } else {
    // The library takes the message as a C string, which would end at the first NUL and drop the
    // rest of the prompt.
    if (const auto nul = content.find('\0'); nul != std::string::npos) {
      return "chat msg: the message holds a NUL byte at index " + std::to_string(nul);
    }
    static constexpr const char* ROLE = "user";
    // A first guess that usually saves the second call: a 100-byte message gets 2 * (4 + 100) =
    // 208 bytes.
    std::vector<char> buf(2 * (std::string(ROLE).size() + content.size()), '\0');
    std::int32_t n = llama::apply_chat_template(chat_template->c_str(), ROLE, content.c_str(), true, buf.data(),
                                                static_cast<std::int32_t>(buf.size()));
    if (n < 0) return "apply chat template: llama.cpp refused the template (result " + std::to_string(n) + ")";
    // An exact fit needs no retry, because the text is taken by length and not by a terminator.
    if (static_cast<std::size_t>(n) > buf.size()) {
      buf.assign(static_cast<std::size_t>(n), '\0');
      n = llama::apply_chat_template(chat_template->c_str(), ROLE, content.c_str(), true, buf.data(),
                                     static_cast<std::int32_t>(buf.size()));
      if (n < 0) return "apply chat template: llama.cpp refused the template (result " + std::to_string(n) + ")";
    }
    templated.assign(buf.data(), std::min(static_cast<std::size_t>(n), buf.size()));
    if (auto bad = first_utf8_error(templated)) {
      return "apply chat template: invalid utf-8 sequence of " + std::to_string(bad->second) + " bytes from index " +
             std::to_string(bad->first);
    }
  }
  // The message begins with the marker, so a second marker inside the prompt is found later and
  // stays in the suffix.
  const auto at = templated.find(marker);
  if (at == std::string::npos) return std::string("marker missing after templating");
  return ChatPrompt{templated.substr(0, at), templated.substr(at + marker.size())};
}

}  // namespace zelvor_app::inference
