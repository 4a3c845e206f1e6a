#include "inference/utf8_stream.h"

namespace zelvor_app::inference {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

// Length of the sequence a lead byte starts, 0 for a byte that cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `c` may follow `lead` as the second byte (the narrower ranges exclude overlong forms,
// surrogates and values above U+10FFFF).
bool valid_second(unsigned char lead, unsigned char c) {
  if (lead == 0xE0) return c >= 0xA0 && c <= 0xBF;
  if (lead == 0xED) return c >= 0x80 && c <= 0x9F;
  if (lead == 0xF0) return c >= 0x90 && c <= 0xBF;
  if (lead == 0xF4) return c >= 0x80 && c <= 0x8F;
  return c >= 0x80 && c <= 0xBF;
}

}  // namespace

std::string Utf8StreamDecoder::feed(std::string_view bytes) {
  std::string in = pending_;
  in.append(bytes);
  pending_.clear();
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    const std::size_t len = sequence_length(lead);
    if (len == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    if (len == 1) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Count the continuation bytes that fit; stop at the first one that does not.
    std::size_t k = 1;
    while (k < len && i + k < in.size()) {
      const auto c = static_cast<unsigned char>(in[i + k]);
      const bool ok = k == 1 ? valid_second(lead, c) : (c >= 0x80 && c <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(in, i, len);
      i += len;
    } else if (i + k == in.size()) {
      pending_ = in.substr(i);  // incomplete so far: wait for more bytes
      break;
    } else {
      out += REPLACEMENT;  // a malformed sequence: one replacement, resume at the bad byte
      i += k;
    }
  }
  return out;
}

std::string Utf8StreamDecoder::finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return REPLACEMENT;
}

}  // namespace zelvor_app::inference
