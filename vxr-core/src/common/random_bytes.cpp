/*
 * Loops over getrandom until the buffer is full; a size of zero succeeds without a call.
 */
#include "common/random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vxr_core {

Status random_bytes(std::uint8_t* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since building the message could change errno.
      const int err = errno;
      return Error{"getrandom failed: " + std::string(std::strerror(err)), err};
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vxr_core
