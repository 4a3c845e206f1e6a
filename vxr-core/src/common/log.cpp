/*
 * Turns printf-style calls into one finished string and passes it to the current sink. The four
 * log functions differ only in level and meet in emit. Sink calls and sink replacement share one
 * mutex, so log_set_sink waits for a line being delivered.
 */
#include "common/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "text/unicode.h"

namespace vxr_core {
namespace {

// A function-local static is built on first use, so logging works even from another file's static
// initialiser.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

void emit(LogLevel level, const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  // The measuring pass consumes a copy, because a va_list cannot be read twice. "n=%d" with 42
  // measures 4, gets 5 bytes for the terminating NUL, then is cut back to 4.
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line;
  if (needed > 0) {
    line.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(line.data(), line.size(), format, args);
    line.resize(static_cast<std::size_t>(needed));
  }
  while (!line.empty() && line.back() == '\n') line.pop_back();
  // The sink runs with this non-recursive mutex held, so it must not log or replace the sink
  // itself.
  std::lock_guard lock(sink_mutex());
  if (current_sink()) {
    current_sink()(level, line);
  } else {
    std::fprintf(stderr, "%s: %s\n", log_level_name(level), line.c_str());
  }
}

}  // namespace

void log_warn(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(LogLevel::warn, format, args);
  va_end(args);
}

void log_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(LogLevel::error, format, args);
  va_end(args);
}

void log_info(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(LogLevel::info, format, args);
  va_end(args);
}

void log_debug(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  emit(LogLevel::debug, format, args);
  va_end(args);
}

const char* log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warn:
      return "warn";
    case LogLevel::error:
      break;
  }
  return "error";
}

LogSink log_set_sink(LogSink sink) {
  std::lock_guard lock(sink_mutex());
  return std::exchange(current_sink(), std::move(sink));
}

std::string shown(const std::filesystem::path& path, std::size_t limit) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(std::min(bytes.size(), limit));
  for (const char c : std::string_view(bytes).substr(0, limit)) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  // Cleaning follows the cut, so a character split at the limit becomes U+FFFD instead of broken
  // bytes.
  out = text::sanitize_utf8(out);
  if (bytes.size() > limit) out += "…（共 " + std::to_string(bytes.size()) + " 位元組）";
  return out;
}

}  // namespace vxr_core
