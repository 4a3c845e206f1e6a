// How a request body of the LAN server is framed and where its reading broke off: the body
// length from the request's Content-Length and Transfer-Encoding headers, the decoder of a
// chunked body, and a tracker that tells whether a multipart body is inside a part's data. Pure
// functions and classes over bytes: the request stream (request_stream.cpp) reads every body
// through them, so the body limit counts the bytes of the body itself whatever its framing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor_app::lan {

// The framing of one request body.
struct BodyFraming {
  enum class Kind {
    None,     // neither header: the request has no body (RFC 9112, section 6.3)
    Length,   // Content-Length: exactly `length` bytes
    Chunked,  // Transfer-Encoding: chunked (a Content-Length beside it is ignored)
    Invalid,  // unreadable: answered 400 before anything else, and the connection closed
  };
  Kind kind = Kind::None;
  std::uint64_t length = 0;
  // A Content-Length came with the chunked coding: the body is read as chunked and the
  // connection is closed after the answer, as the message could be framed two ways.
  bool conflicting = false;
};

// The framing from the values of every Content-Length and every Transfer-Encoding header of a
// request, in the order received. Content-Length: decimal digits only (no sign, no blanks
// inside, at most 2^64 - 1); several values, in separate headers or a comma list, must all be the
// same number; otherwise Invalid. Transfer-Encoding: exactly the one coding "chunked" (any
// case, blanks around it allowed); any other coding or list is Invalid.
BodyFraming body_framing(const std::vector<std::string>& content_lengths,
                         const std::vector<std::string>& transfer_encodings);

// Decodes the chunked transfer coding (RFC 9112, section 7.1) strictly: hexadecimal sizes (at
// most 15 digits), extensions skipped, every line ended by CR LF, a chunk-size line or trailer
// line at most MAX_LINE bytes, the trailer section at most MAX_TRAILER bytes.
class ChunkedDecoder {
 public:
  static constexpr std::size_t MAX_LINE = 4096;
  static constexpr std::size_t MAX_TRAILER = 16384;

  enum class Step {
    NeedMore,  // `in` is used up; feed more bytes
    Data,      // `data` holds body bytes (a view into the input)
    Done,      // the last chunk and the trailer section are complete
    Error,     // malformed framing
  };

  // Consumes bytes from the front of `in` (advancing it) until it has body bytes to hand out,
  // needs more input, or the body is complete. `data` is set on Data only.
  Step feed(std::string_view& in, std::string_view& data);
  bool done() const { return state_ == State::Done; }

 private:
  enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done, Error };
  Step fail();

  State state_ = State::Size;
  std::uint64_t remaining_ = 0;
  std::size_t digits_ = 0;
  std::size_t line_ = 0;
  std::size_t trailer_ = 0;
  bool blank_before_extension_ = false;
};

// Follows a multipart/form-data body with the given boundary as it is read and tells whether
// the bytes seen so far end inside a part's data (after its header block, before the delimiter
// that ends it) or between parts (preamble, delimiter, header block, epilogue). Only the
// delimiters and the blank line after each part's headers are looked for.
class MultipartPosition {
 public:
  explicit MultipartPosition(std::string boundary);
  void feed(std::string_view bytes);
  bool inside_part() const { return state_ == State::Data; }
  // The size of the opening boundary line, "--" boundary CR LF.
  std::size_t opening_size() const { return delimiter_.size(); }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Data, Epilogue };

  const std::string delimiter_;  // CR LF "--" boundary
  State state_ = State::Preamble;
  std::string pending_;  // bytes not yet ruled out as the start of what is looked for
};

}  // namespace zelvor_app::lan
