#include "project/random_source.h"

#include "common/assert.h"
#include "common/random_bytes.h"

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
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 0x0f];
  }
  return out;
}

}  // namespace vxr_core::project
