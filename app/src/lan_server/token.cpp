#include "lan_server/token.h"

#include <array>
#include <cstdint>

#include "common/random_bytes.h"

namespace zelvor_app::lan {

vxr_core::Result<std::string> make_lan_token() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (int half = 0; half < 2; ++half) {
    std::array<std::uint8_t, 16> uuid{};
    if (auto filled = vxr_core::random_bytes(uuid.data(), uuid.size()); !filled.ok()) return filled.error();
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3f) | 0x80);
    for (std::uint8_t b : uuid) {
      token.push_back(HEX[b >> 4]);
      token.push_back(HEX[b & 0x0f]);
    }
  }
  return token;
}

}  // namespace zelvor_app::lan
