// Where a request head of the LAN server ends in the bytes received so far, read as the HTTP
// parser reads it, so the connection gate hands a worker only a head the parser can finish at
// once: lines end with CR LF (the parser skips a line that ends with a bare line feed and waits
// for more, so such a head is malformed here) and the head ends with an empty line after the
// request line. Also tells whether the head announces a body.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvor_app::lan {

struct HeadScan {
  enum class State {
    Incomplete,  // no empty line after the request line yet
    Complete,    // ends with its empty line; `size` bytes long
    Malformed,   // a line ends with a bare line feed
  };
  State state = State::Incomplete;
  std::size_t size = 0;
  // A header named Content-Length with a value other than "0", or named Transfer-Encoding; the
  // name is what stands before the line's first colon, in any case, as the parser takes it.
  bool announces_body = false;
};

// Scans a head as its bytes arrive, each byte once. Every call gets the same bytes as the last
// one and maybe more behind them; reset() before a new head.
class HeadScanner {
 public:
  HeadScan scan(std::string_view bytes);
  void reset() { *this = HeadScanner(); }

 private:
  std::size_t scanned_ = 0;
  std::size_t line_start_ = 0;
  bool request_line_ = true;
  bool announces_body_ = false;
};

// The head at the front of `bytes`, scanned whole.
HeadScan scan_request_head(std::string_view bytes);

}  // namespace zelvor_app::lan
