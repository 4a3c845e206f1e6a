/*
 * Works out where a request body ends and follows its bytes as they arrive. body_framing settles
 * the framing from the headers alone; ChunkedDecoder strips the chunked coding, and
 * MultipartPosition tracks the place within a multipart body. Both classes are state machines that
 * keep their state between calls, so input may be cut at any byte. A decoder or tracker therefore
 * serves one body and must be fed its bytes in order.
 */
#include "lan_server/body.h"

#include <algorithm>
#include <optional>

#include "text/ascii.h"

namespace zelvor_app::lan {

namespace {

using vxr_core::text::equals_ignoring_ascii_case;
using vxr_core::text::trim_blanks;

// A decimal number of digits only that fits 64 bits.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap: with n = 1844674407370955161 a next digit 5
    // gives exactly 2^64 - 1 and passes, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Fifteen hexadecimal digits are 60 bits, so the size built up in remaining_ cannot overflow.
// Leading zeros count as digits too.
constexpr std::size_t MAX_CHUNK_SIZE_DIGITS = 15;

}  // namespace

BodyFraming body_framing(const std::vector<std::string>& content_lengths,
                         const std::vector<std::string>& transfer_encodings) {
  BodyFraming invalid;
  invalid.kind = BodyFraming::Kind::Invalid;
  std::optional<std::uint64_t> length;
  for (const std::string& value : content_lengths) {
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      const auto n = decimal(trim_blanks(rest.substr(0, comma)));
      // An empty list element, as in "5,", fails in decimal and makes the whole framing invalid.
      // "5, 5" passes because each value is compared with the one before.
      if (!n || (length && *length != *n)) return invalid;
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The lengths were checked first, so an unreadable Content-Length is refused even beside a valid
  // chunked coding.
  if (!transfer_encodings.empty()) {
    if (transfer_encodings.size() != 1 || !equals_ignoring_ascii_case(trim_blanks(transfer_encodings[0]), "chunked")) {
      return invalid;
    }
    BodyFraming chunked;
    chunked.kind = BodyFraming::Kind::Chunked;
    chunked.conflicting = length.has_value();
    return chunked;
  }
  BodyFraming framing;
  if (length) {
    framing.kind = BodyFraming::Kind::Length;
    framing.length = *length;
  }
  return framing;
}

// The error state is kept, so every later feed answers Error without consuming input.
ChunkedDecoder::Step ChunkedDecoder::fail() {
  state_ = State::Error;
  return Step::Error;
}

// Framing is read byte by byte, body data in whole runs. For "5\r\nhello\r\n0\r\n\r\n" the first
// call returns Data with "hello" and the next returns Done; bytes after the last line end stay in
// `in`. The caller must use `data` while the input's memory is still valid, as nothing is copied.
ChunkedDecoder::Step ChunkedDecoder::feed(std::string_view& in, std::string_view& data) {
  while (true) {
    if (state_ == State::Done) return Step::Done;
    if (state_ == State::Error) return Step::Error;
    if (in.empty()) return Step::NeedMore;
    if (state_ == State::Data) {
      // A chunk may be larger than the input at hand; the rest is handed out by later calls.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
      data = in.substr(0, n);
      in.remove_prefix(n);
      remaining_ -= n;
      if (remaining_ == 0) state_ = State::DataCr;
      return Step::Data;
    }
    const char c = in.front();
    in.remove_prefix(1);
    switch (state_) {
      case State::Size:
        if (const int d = vxr_core::text::hex_digit_value(c); d >= 0) {
          if (++digits_ > MAX_CHUNK_SIZE_DIGITS) return fail();
          // remaining_ is 0 at the start of every size line, since Data is left only when it is
          // used up. "1a" gives 1, then 1 * 16 + 10 = 26.
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(d);
          break;
        }
        if (digits_ == 0) return fail();
        if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == ';' || c == ' ' || c == '\t') {
          // Blanks may stand before the extension's ";" only; the extension itself is skipped.
          blank_before_extension_ = c != ';';
          // The size digits and this separator count towards the line limit as well.
          line_ = digits_ + 1;
          state_ = State::Extension;
        } else {
          return fail();
        }
        break;
      case State::Extension:
        if (++line_ > MAX_LINE) return fail();
        if (c == '\r') {
          state_ = State::SizeLf;
        } else if (c == '\n') {
          return fail();
        } else if (blank_before_extension_) {
          if (c == ';') {
            blank_before_extension_ = false;
          } else if (c != ' ' && c != '\t') {
            return fail();
          }
        }
        break;
      case State::SizeLf:
        if (c != '\n') return fail();
        digits_ = 0;
        line_ = 0;
        // A size of 0 marks the last chunk, which has no data and is followed by the trailer
        // section.
        state_ = remaining_ == 0 ? State::Trailer : State::Data;
        break;
      case State::DataCr:
        if (c != '\r') return fail();
        state_ = State::DataLf;
        break;
      case State::DataLf:
        if (c != '\n') return fail();
        state_ = State::Size;
        break;
      case State::Trailer:
        if (c == '\r') {
          state_ = State::TrailerLf;
        } else if (c == '\n' || ++line_ > MAX_LINE || ++trailer_ > MAX_TRAILER) {
          return fail();
        }
        break;
      case State::TrailerLf:
        if (c != '\n') return fail();
        // No byte stood before this CR LF: the empty line that ends the trailer section.
        if (line_ == 0) {
          state_ = State::Done;
          return Step::Done;
        }
        line_ = 0;
        state_ = State::Trailer;
        break;
      // Handled before the switch, so never reached here.
      case State::Data:
      case State::Done:
      case State::Error:
        break;
    }
  }
}

// The body is read as if a line end came before it, so the first delimiter, which stands at
// the very start, is found like every later one.
MultipartPosition::MultipartPosition(std::string boundary) : delimiter_("\r\n--" + boundary), pending_("\r\n") {}

// pos marks how far pending_ is used up in this call. Before returning for more input, the used
// part is erased, so the next call can search from 0.
void MultipartPosition::feed(std::string_view bytes) {
  if (state_ == State::Epilogue) return;
  pending_.append(bytes);
  std::size_t pos = 0;
  // Keeps what could still be the start of `wanted` and drops everything before.
  auto keep_tail = [&](std::size_t wanted) {
    // A match cut off by the end of the input has at most wanted - 1 bytes so far. With 10 bytes
    // pending, pos 0 and wanted 4, the last 3 stay. Taking pos as the minimum keeps used bytes
    // from being matched again.
    const std::size_t keep_from = std::max(pos, pending_.size() >= wanted ? pending_.size() - (wanted - 1) : 0);
    pending_.erase(0, keep_from);
  };
  while (true) {
    switch (state_) {
      case State::Preamble:
      case State::Data: {
        const auto found = pending_.find(delimiter_, pos);
        if (found == std::string::npos) return keep_tail(delimiter_.size());
        pos = found + delimiter_.size();
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter:
        // One byte cannot yet tell the closing "--" from a line end, so it waits in this state.
        if (pending_.size() - pos < 2) {
          pending_.erase(0, pos);
          return;
        }
        if (pending_.compare(pos, 2, "--") == 0) {
          state_ = State::Epilogue;
          pending_.clear();
          return;
        }
        // The two bytes are the end of the delimiter line, part of the header block's search.
        state_ = State::Headers;
        // pos stays before those two bytes: in a part without headers, the delimiter's own line
        // end is the first half of the blank line searched for.
        break;
      case State::Headers: {
        const auto found = pending_.find("\r\n\r\n", pos);
        if (found == std::string::npos) return keep_tail(4);
        pos = found + 4;
        state_ = State::Data;
        break;
      }
      case State::Epilogue:
        return;
    }
  }
}

}  // namespace zelvor_app::lan
