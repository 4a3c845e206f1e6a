// Reads what the code under test logs through vxr_core's log seam (log_warn, log_error, log_info
// and the debug traces) instead of redirecting standard error.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"

namespace kardelo_test {

// Installs a sink that keeps every line, from any thread, in the order logged. `take` (or the
// destructor) puts the previous sink back.
class LogCapture {
 public:
  LogCapture() : kept_(std::make_shared<Kept>()) {
    previous_ = vxr_core::log_set_sink([kept = kept_](vxr_core::LogLevel, std::string_view line) {
      std::lock_guard lock(kept->mutex);
      kept->lines.emplace_back(line);
    });
  }
  ~LogCapture() { restore(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines logged so far.
  std::vector<std::string> lines() const {
    std::lock_guard lock(kept_->mutex);
    return kept_->lines;
  }

  // The lines logged so far, each followed by a newline (the standard-error sink also writes each
  // line's level in front of it).
  std::string text() const {
    std::lock_guard lock(kept_->mutex);
    std::string out;
    for (const std::string& line : kept_->lines) out += line + "\n";
    return out;
  }

  // Stops capturing (the previous sink is back) and answers text().
  std::string take() {
    restore();
    return text();
  }

 private:
  struct Kept {
    std::mutex mutex;
    std::vector<std::string> lines;
  };

  void restore() {
    if (installed_) vxr_core::log_set_sink(std::move(previous_));
    installed_ = false;
  }

  std::shared_ptr<Kept> kept_;
  vxr_core::LogSink previous_;
  bool installed_ = true;
};

}  // namespace kardelo_test
