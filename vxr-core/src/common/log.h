// One logging seam for the whole program: warnings and errors go through log_warn/log_error,
// notes through log_info, the diagnostic traces that VXR_DEBUG_* variables switch on through
// log_debug (all printf-style, checked by the compiler), to one replaceable sink. The default
// sink writes the line to standard error behind its level ("warn: …") with a trailing newline. Tests install their own sink
// to read what was logged instead of redirecting stderr.
//
// Never pass a secret (a token, a webhook URL, a key) to these functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vxr_core {

enum class LogLevel { debug, info, warn, error };

// "debug", "info", "warn" or "error": what the standard-error sink writes before ": " and the line.
const char* log_level_name(LogLevel level);

// Receives one finished line, without its level and without the trailing newline.
using LogSink = std::function<void(LogLevel, std::string_view line)>;

// Formats and hands one line to the current sink. Thread-safe: lines are never interleaved.
void log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A note on what the program did (a model loaded, a run escalated), not a failure.
void log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A trace line; callers decide whether tracing is on (the VXR_DEBUG_* variables).
void log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A path (or a file name) as a log line or an answer shows it: its bytes with every invalid UTF-8
// sequence replaced by U+FFFD and every NUL byte written "\0", so a name in another encoding
// cannot spoil the line. With a `limit`, only the first `limit` bytes are shown, followed by
// "…（共 N 位元組）" with the full length, so a path of megabytes is cut.
std::string shown(const std::filesystem::path& path, std::size_t limit = std::string::npos);

// Replaces the sink; an empty function restores the standard-error sink. Returns the previous
// sink so a test can put it back. Thread-safe.
LogSink log_set_sink(LogSink sink);

// Installs a sink for the lifetime of the object (tests), restoring the previous one after.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink sink) : previous_(log_set_sink(std::move(sink))) {}
  ~ScopedLogSink() { log_set_sink(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  LogSink previous_;
};

}  // namespace vxr_core
