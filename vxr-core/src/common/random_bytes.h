// The one source of randomness for ids, salts and tokens: the kernel's generator, getrandom(2).
// Never a seeded generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/result.h"

namespace vxr_core {

// Fills `size` bytes at `out` from getrandom(2), retrying after EINTR and short reads.
// Any other failure (for example ENOSYS) is returned as an error naming getrandom and the
// errno; the loop never spins on a lasting error. Thread-safe.
Status random_bytes(std::uint8_t* out, std::size_t size);

// Sets the version (4) and variant (binary 10) bits of a random UUID in 16 random bytes; the
// other 122 bits stay as they are.
inline void set_uuid_v4_bits(std::array<std::uint8_t, 16>& bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
}

}  // namespace vxr_core
