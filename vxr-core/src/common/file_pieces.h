// Low-level pieces the whole-file writers build on (common/atomic_file for settings and
// manifests, project/scrambled_store for project files): an owner of a file descriptor, a write
// loop that survives short writes and EINTR, the folder flush after a rename, and the locks that
// serialise writers of one target inside this process. Each writer keeps its own temporary names
// and error texts.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vxr_core::io {

// Owns one file descriptor and closes it when destroyed (a negative value owns nothing).
// Not copyable. Not thread-safe: one owner per descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // The descriptor, or a negative value when none is owned.
  int get() const { return fd_; }
  // Gives the descriptor up without closing it; the caller then owns it.
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  // Closes now; answers 0 or the errno of close(2). Owns nothing afterwards.
  int close_now();

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Answers 0, the errno of a
// failed write(2), or -1 when the system accepted no bytes of a non-empty rest. Thread-safe as
// far as the descriptor's use is.
int write_all(int fd, std::string_view bytes);

// Flushes the folder `dir` to disk (so a rename inside it lasts). Answers 0 or the errno of
// fsync(2); a folder that cannot be opened, or a file system that cannot flush folders (EINVAL),
// counts as flushed. Thread-safe.
int sync_folder(const std::filesystem::path& dir);

// The names in the folder `dir` (never "." or ".."), in the order the system lists them. An
// entry the system fails to list is skipped with one warning line and the listing goes on; after
// 16 failures in a row it stops (a folder that keeps failing would otherwise never end). A folder
// that cannot be opened gives no names. Offers the fault seam of common/atomic_file.h per entry
// (FaultPoint::List with the path dir/name): a fault skips that entry as a failed one.
// Thread-safe.
std::vector<std::string> list_folder(const std::filesystem::path& dir);

// The lock that writers of `target` hold while they write it: one of a fixed set of mutexes
// chosen by the target's absolute, normalised path (the path as given when it cannot be made
// absolute). Distinct targets may share a mutex (they then merely wait for each other), so a
// writer must not hold it while taking another target's lock; the set stays bounded however many
// files a long session writes. Never fails; thread-safe; the mutex lives for the whole process.
std::mutex& path_lock(const std::filesystem::path& target);

}  // namespace vxr_core::io
