// A streaming UTF-8 decoder: bytes arrive in pieces (one token's bytes at a time); a character
// split over pieces comes out once, whole, when its last byte arrives; malformed input becomes
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zelvor_app::inference {

class Utf8StreamDecoder {
 public:
  // Decodes `bytes` after what came before and answers the complete characters, as valid
  // UTF-8. An incomplete sequence at the end is kept for the next call.
  std::string feed(std::string_view bytes);

  // Ends the input: a kept incomplete sequence becomes U+FFFD.
  std::string finish();

 private:
  std::string pending_;  // the start of an incomplete sequence
};

}  // namespace zelvor_app::inference
