/*
 * Draws each half of the token separately; a failed draw in either round returns its error at
 * once, so a half-built token never reaches the caller.
 */
#include "lan_server/token.h"

#include <array>
#include <cstdint>

#include "common/random_bytes.h"
#include "text/ascii.h"

namespace zelvor_app::lan {

vxr_core::Result<std::string> make_lan_token() {
  std::string token;
  token.reserve(64);
  for (int half = 0; half < 2; ++half) {
    std::array<std::uint8_t, 16> uuid{};
    if (auto filled = vxr_core::random_bytes(uuid.data(), uuid.size()); !filled.ok()) return filled.error();
    vxr_core::set_uuid_v4_bits(uuid);
    token += vxr_core::text::hex_encode(uuid.data(), uuid.size());
  }
  return token;
}

}  // namespace zelvor_app::lan
