// The one source of randomness for ids, salts and tokens: the kernel's generator, getrandom(2).
// Never a seeded generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.h"

namespace vxr_core {

// Fills `size` bytes at `out` from getrandom(2), retrying after EINTR and short reads.
// Any other failure (for example ENOSYS) is returned as an error naming getrandom and the
// errno; the loop never spins on a lasting error. Thread-safe.
Status random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace vxr_core
