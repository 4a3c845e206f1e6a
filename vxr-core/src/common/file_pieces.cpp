/*
 * Wraps the POSIX calls that file writers share and hands failures back as errno values or warning
 * lines. Fd keeps ownership of a descriptor while the other functions work on plain numbers and
 * paths. Nothing is kept between calls except the mutex table behind path_lock.
 */
#include "common/file_pieces.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "common/atomic_file.h"
#include "common/log.h"

namespace vxr_core::io {

namespace fs = std::filesystem;

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::close_now() {
  if (fd_ < 0) return 0;
  // The descriptor is forgotten even when close fails: Linux has released the number by then, and
  // a second close from the destructor could hit a file another thread has just opened.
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
    // A zero return sets no errno, and trying again could loop forever, so it gets its own value.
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

namespace {

// Closes a folder stream when it goes.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

constexpr int MAX_LISTING_FAILURES_IN_A_ROW = 16;

}  // namespace

std::vector<std::string> list_folder(const fs::path& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> stream(::opendir(dir.c_str()));
  if (!stream) return names;
  int failures = 0;
  for (;;) {
    // readdir answers null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      const int err = errno;
      log_warn("cannot list an entry of %s: %s", dir.c_str(), std::strerror(err));
      if (++failures >= MAX_LISTING_FAILURES_IN_A_ROW) break;
      continue;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (fault_injected(FaultPoint::List, dir / name)) {
      log_warn("cannot list an entry of %s: %s", dir.c_str(), std::strerror(EIO));
      if (++failures >= MAX_LISTING_FAILURES_IN_A_ROW) break;
      continue;
    }
    // Only consecutive failures count: 15 failures, one good entry and 15 more do not stop the
    // listing.
    failures = 0;
    names.push_back(name);
  }
  return names;
}

std::mutex& path_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  // Normalising is purely textual, so "/a/./b" and "/a/b" get the same mutex.
  return stripes[std::hash<std::string>{}(key.lexically_normal().string()) % stripes.size()];
}

}  // namespace vxr_core::io
