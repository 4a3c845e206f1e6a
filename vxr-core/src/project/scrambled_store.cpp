#include "project/scrambled_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <mutex>

#include "common/atomic_file.h"
#include "project/file_key.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;
using io::FaultPoint;

namespace {

// Writers of one target are serialised by one of a fixed set of mutexes chosen by the target's
// absolute path. Distinct targets may share a mutex (they then merely wait for each other); the
// set stays bounded however many photos a long session stores.
std::mutex& target_lock(const fs::path& target) {
  static std::array<std::mutex, 64> stripes;
  std::error_code ec;
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  return stripes[std::hash<std::string>{}(key.lexically_normal().string()) % stripes.size()];
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; answers 0 or the errno of close.
  int close_now() {
    if (fd_ < 0) return 0;
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

Error step_error(const char* context, const fs::path& path, int err) {
  return Error{std::string(context) + " " + path.string() + ": " + os_error_text(err), err};
}

// Writes all of `bytes`; answers 0, an errno, or -1 when the system accepted no bytes.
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

void remove_temp(const fs::path& tmp) {
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    std::fprintf(stderr, "failed to remove encrypted temp file %s: %s\n", tmp.c_str(), os_error_text(err).c_str());
  }
}

// Moves `tmp` onto `target` without replacing an existing file.
int rename_no_replace(const fs::path& tmp, const fs::path& target) {
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

Status write_scrambled(const fs::path& target, std::string_view bytes, bool replace) {
  std::lock_guard<std::mutex> guard(target_lock(target));
  const std::string scrambled = scramble(bytes);
  const fs::path tmp = encrypted_temp_path(target);
  const fs::path dir = tmp.parent_path();

  if (io::fault_injected(FaultPoint::Open, target)) return step_error("open encrypted temp file", tmp, EIO);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return step_error("open encrypted temp file", tmp, errno);

  auto fail = [&](Error e) -> Status {
    fd.close_now();
    remove_temp(tmp);
    return e;
  };
  if (io::fault_injected(FaultPoint::Write, target)) return fail(step_error("write encrypted temp file", tmp, EIO));
  if (const int err = write_all(fd.get(), scrambled)) {
    if (err < 0) {
      return fail(Error{"write encrypted temp file " + tmp.string() + ": failed to write whole buffer", EIO});
    }
    return fail(step_error("write encrypted temp file", tmp, err));
  }
  if (io::fault_injected(FaultPoint::Sync, target)) return fail(step_error("flush encrypted temp file", tmp, EIO));
  if (::fsync(fd.get()) != 0) return fail(step_error("flush encrypted temp file", tmp, errno));
  if (const int err = fd.close_now()) return fail(step_error("flush encrypted temp file", tmp, err));

  if (io::fault_injected(FaultPoint::Rename, target)) return fail(step_error("rename encrypted temp file", target, EIO));
  if (replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(step_error("rename encrypted temp file", target, errno));
  } else if (const int err = rename_no_replace(tmp, target)) {
    return fail(step_error("rename encrypted temp file", target, err));
  }

  if (io::fault_injected(FaultPoint::SyncDir, target)) return step_error("flush folder of encrypted file", target, EIO);
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0 && ::fsync(dfd.get()) != 0 && errno != EINVAL) {
    return step_error("flush folder of encrypted file", target, errno);
  }
  return {};
}

}  // namespace

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

fs::path encrypted_temp_path(const fs::path& target) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name)) name = "encrypted";
  return dir / ("." + name + ".tmp." + std::to_string(::getpid()));
}

Status write_encrypted(const fs::path& target, std::string_view bytes) { return write_scrambled(target, bytes, true); }

Status create_encrypted_exclusive(const fs::path& target, std::string_view bytes) {
  return write_scrambled(target, bytes, false);
}

Result<std::string> read_plain_file(const fs::path& path) {
  auto bytes = io::read_file(path);
  if (!bytes.ok()) return Error{os_error_text(bytes.error().code), bytes.error().code};
  return bytes;
}

Result<std::string> read_encrypted(const fs::path& path) {
  auto bytes = read_plain_file(path);
  if (!bytes.ok()) return bytes.error();
  return scramble(*bytes);
}

}  // namespace vxr_core::project
