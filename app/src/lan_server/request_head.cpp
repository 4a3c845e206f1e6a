/*
 * Walks the received bytes once, line by line, until the empty line that ends a request head or a
 * line feed without its carriage return. The scanner keeps its position and findings between
 * calls, so a later call with more bytes resumes where the last one stopped.
 */
#include "lan_server/request_head.h"

#include "text/ascii.h"

namespace zelvor_app::lan {

namespace {

using vxr_core::text::equals_ignoring_ascii_case;
using vxr_core::text::trim_blanks;

// A header line (without its CR LF) that announces a body.
bool announces_body(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  if (equals_ignoring_ascii_case(name, "transfer-encoding")) return true;
  return equals_ignoring_ascii_case(name, "content-length") && trim_blanks(line.substr(colon + 1)) != "0";
}

}  // namespace

HeadScan HeadScanner::scan(std::string_view bytes) {
  HeadScan out;
  for (; scanned_ < bytes.size(); ++scanned_) {
    if (bytes[scanned_] != '\n') continue;
    if (scanned_ == 0 || bytes[scanned_ - 1] != '\r') {
      out.state = HeadScan::State::Malformed;
      return out;
    }
    const std::string_view line = bytes.substr(line_start_, scanned_ - 1 - line_start_);
    line_start_ = scanned_ + 1;
    // The first line is passed over even when empty, so a leading CR LF does not complete the
    // head.
    if (request_line_) {
      request_line_ = false;
    } else if (line.empty()) {
      // The return skips the loop's own increment; "GET / HTTP/1.1" and two CR LF give size 18.
      ++scanned_;
      out.state = HeadScan::State::Complete;
      out.size = scanned_;
      out.announces_body = announces_body_;
      return out;
    } else if (announces_body(line)) {
      announces_body_ = true;
    }
  }
  return out;
}

HeadScan scan_request_head(std::string_view bytes) {
  HeadScanner scanner;
  return scanner.scan(bytes);
}

}  // namespace zelvor_app::lan
