// Cursors over recognised lines: the small iterators that the filter steps of the document rules
// advance, so that a caller can ask for "the next line that qualifies" and continue after it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vxr_core::engine::rules {

// True when no word of a table is empty; an empty word would be found in every line, so every
// word table is checked with it at compile time (a short initializer list leaves empty entries).
template <class Table>
constexpr bool no_empty_word(const Table& words) {
  for (std::string_view w : words)
    if (w.empty()) return false;
  return true;
}

// A position in a list of lines. Does not own the lines: they must outlive the cursor.
struct LineCursor {
  std::span<const std::string> lines;
  std::size_t next = 0;  // position of the next line to look at

  // The next line and its position, or nothing when the lines are exhausted.
  std::optional<std::size_t> advance() {
    if (next >= lines.size()) return std::nullopt;
    return next++;
  }
};

// The lines of one text: pieces split at "\n", a "\r" just before a "\n" belonging to the
// separator; a final empty piece after a closing "\n" is not a line, and the empty text has no
// lines. Does not own the text.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : rest_(text), done_(text.empty()) {}

  // The next line without its separator, or nothing when the text is exhausted.
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    std::size_t nl = rest_.find('\n');
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = rest_;
      done_ = true;
    } else {
      line = rest_.substr(0, nl);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      rest_.remove_prefix(nl + 1);
      done_ = rest_.empty();
    }
    return line;
  }

 private:
  std::string_view rest_;
  bool done_;
};

}  // namespace vxr_core::engine::rules
