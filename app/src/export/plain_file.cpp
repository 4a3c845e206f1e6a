/*
 * Writes bytes straight into the destination file, which is therefore partly filled while the loop
 * runs.
 */
#include "export/plain_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/atomic_file.h"

namespace zelvor_app::exports {

using vxr_core::io::describe_errno;

vxr_core::Status write_plain_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return vxr_core::Error{describe_errno("cannot create", path, errno), errno};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered: 10 bytes taken as 6 and then 4 need two rounds.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return vxr_core::Error{describe_errno("cannot write", path, err), err};
    }
    done += static_cast<std::size_t>(n);
  }
  // close can still report a write error, so success waits for it.
  if (::close(fd) != 0) return vxr_core::Error{describe_errno("cannot write", path, errno), errno};
  return {};
}

}  // namespace zelvor_app::exports
