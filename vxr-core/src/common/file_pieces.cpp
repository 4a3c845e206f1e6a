#include "common/file_pieces.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <system_error>

namespace vxr_core::io {

namespace fs = std::filesystem;

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close_now() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return -1;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_folder(const fs::path& dir) {
  const Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() < 0) return 0;
  if (::fsync(dfd.get()) != 0 && errno != EINVAL) return errno;
  return 0;
}

std::mutex& path_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  return stripes[std::hash<std::string>{}(key.lexically_normal().string()) % stripes.size()];
}

}  // namespace vxr_core::io
