#include "project/random_source.h"

#include "common/assert.h"
#include "common/random_bytes.h"
#include "text/ascii.h"

namespace vxr_core::project {

RandomSource system_random() {
  return [] {
    std::array<std::uint8_t, 16> b{};
    // The kernel generator is always available on supported systems: its failure is not an
    // input the callers could answer, so it stops the program.
    const Status drawn = random_bytes(b.data(), b.size());
    VXR_ASSERT(drawn.ok(), drawn.message().c_str());
    return b;
  };
}

std::string uuid_v4_text(const std::array<std::uint8_t, 16>& in) {
  auto b = in;
  set_uuid_v4_bits(b);
  // 8-4-4-4-12 digits.
  return text::hex_encode(b.data(), 4) + "-" + text::hex_encode(b.data() + 4, 2) + "-" +
         text::hex_encode(b.data() + 6, 2) + "-" + text::hex_encode(b.data() + 8, 2) + "-" +
         text::hex_encode(b.data() + 10, 6);
}

}  // namespace vxr_core::project
