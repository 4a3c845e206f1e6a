#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <atomic>
#include <mutex>

#include "common/file_pieces.h"
#include "common/log.h"
#include "common/random_bytes.h"

namespace vxr_core::io {

namespace fs = std::filesystem;

namespace {

constexpr const char* TEMP_NAME_MARK = ".tmp-";

std::mutex g_hook_mutex;
FaultHook g_hook;

// The target's name as it appears in a temporary name: cut to TEMP_NAME_TARGET_BYTES at a
// character boundary, so that a target whose name is near the system's limit still gets one.
constexpr std::size_t TEMP_NAME_TARGET_BYTES = 128;

std::string temp_name_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter already make the name unique within this machine; the random part
  // keeps it unguessable. A failing random source leaves that part 0.
  std::uint32_t noise = 0;
  (void)random_bytes(reinterpret_cast<std::uint8_t*>(&noise), sizeof noise);
  std::string name = target.filename().string();
  if (name.size() > TEMP_NAME_TARGET_BYTES) {
    std::size_t cut = TEMP_NAME_TARGET_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut > 0 ? cut : TEMP_NAME_TARGET_BYTES);
  }
  return "." + name + TEMP_NAME_MARK + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(noise);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Creates the temporary file for `target` in `dir` (0600, exclusively) and takes its lock: a
// writer holds the lock of its temporary file until the file is renamed or removed, which is how
// remove_abandoned_temp_files tells a live write from a killed one. The lock is taken after the
// file exists, so a clean-up may remove the file in between: the writer then finds it unlinked
// and draws a new name. Answers the open descriptor (negative on failure, errno set).
int create_locked_temp(const fs::path& dir, const fs::path& target, fs::path& tmp) {
  constexpr int ATTEMPTS = 8;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    tmp = dir / temp_name_for(target);
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return -1;
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // A file system without flock (some network ones) has no clean-up of live files either.
    if (locked != 0) return fd.release();
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return fd.release();
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

FaultHook set_fault_hook(FaultHook hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  std::swap(g_hook, hook);
  return hook;
}

bool fault_injected(FaultPoint point, const fs::path& path) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  return g_hook && g_hook(point, path);
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string describe_errno(const std::string& what, const fs::path& path, int err, ErrnoForm form) {
  return what + " " + path.string() + ": " + (form == ErrnoForm::Numbered ? os_error_text(err) : std::strerror(err));
}

Error errno_error(const std::string& what, const fs::path& path, int err, ErrnoForm form) {
  return Error{describe_errno(what, path, err, form), err};
}

namespace {

// Temporary file beside `path`, written in full, flushed, renamed over `path`, folder flushed.
// Errors name the target, except a failed create, which names the temporary file when
// `name_temp_on_create` (the settings writers' texts) and the target otherwise.
Status replace_file(const fs::path& path, std::string_view bytes, bool name_temp_on_create) {
  std::lock_guard<std::mutex> target_guard(path_lock(path));
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (fault_injected(FaultPoint::Open, path)) {
    return Error{describe_errno("cannot create", name_temp_on_create ? dir / temp_name_for(path) : path, EIO), EIO};
  }
  // Held open, and so locked, until the file has been renamed or removed.
  fs::path tmp;
  Fd fd(create_locked_temp(dir, path, tmp));
  if (fd.get() < 0) {
    const int err = errno;
    return Error{describe_errno("cannot create", name_temp_on_create ? tmp : path, err), err};
  }

  // Removed while still locked, so that no clean-up takes it for a killed writer's file.
  auto fail = [&](const std::string& what, int err) -> Status {
    ::unlink(tmp.c_str());
    return Error{describe_errno(what, path, err), err};
  };
  if (fault_injected(FaultPoint::Write, path)) return fail("cannot write", EIO);
  if (int err = write_all(fd.get(), bytes)) return fail("cannot write", err < 0 ? EIO : err);
  if (fault_injected(FaultPoint::Sync, path)) return fail("cannot flush", EIO);
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (fault_injected(FaultPoint::Rename, path)) return fail("cannot replace", EIO);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
  // The content is on disk (fsync above), so a failing close loses nothing; it ends the lock.
  (void)fd.close_now();
  // The rename has made the change: a failed folder flush is logged, and the write reported done.
  int flush_err = fault_injected(FaultPoint::SyncDir, path) ? EIO : 0;
  if (flush_err == 0) flush_err = sync_folder(dir);
  if (flush_err != 0) log_warn("%s", describe_errno("cannot flush folder of", path, flush_err).c_str());
  return {};
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view bytes) { return replace_file(path, bytes, true); }

Status write_export_file(const fs::path& path, std::string_view bytes) {
  if (path.native().find('\0') != std::string::npos) {
    return Error{describe_errno("cannot create", path, EINVAL), EINVAL};
  }
  (void)remove_abandoned_temp_files(path.has_parent_path() ? path.parent_path() : fs::path("."));
  return replace_file(path, bytes, false);
}

bool is_writer_temp_name(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') return false;
  const auto mark = name.rfind(TEMP_NAME_MARK);
  if (mark == std::string_view::npos || mark <= 1) return false;
  std::string_view rest = name.substr(mark + std::string_view(TEMP_NAME_MARK).size());
  const auto first = rest.find('-');
  if (first == std::string_view::npos || !all_digits(rest.substr(0, first))) return false;
  rest.remove_prefix(first + 1);
  const auto second = rest.find('-');
  return second != std::string_view::npos && all_digits(rest.substr(0, second)) && all_digits(rest.substr(second + 1));
}

std::size_t remove_abandoned_temp_files(const fs::path& dir) {
  std::size_t removed = 0;
  for (const auto& name : list_folder(dir)) {
    if (!is_writer_temp_name(name)) continue;
    const fs::path file = dir / name;
    struct stat named {};
    if (::lstat(file.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) continue;
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
      continue;
    }
    // A live writer holds the lock until its file is renamed or removed; a killed one held it
    // no longer. Without locks on this file system nothing is taken for abandoned.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Still the same file under that name: a writer that just finished has renamed it away.
    struct stat now {};
    if (::lstat(file.c_str(), &now) != 0 || now.st_dev != opened.st_dev || now.st_ino != opened.st_ino) continue;
    if (::unlink(file.c_str()) != 0) {
      log_warn("%s", describe_errno("cannot remove the abandoned temporary file", file, errno).c_str());
      continue;
    }
    ++removed;
  }
  if (removed > 0) log_info("removed %zu abandoned temporary file(s) from %s", removed, dir.c_str());
  return removed;
}

Result<std::string> read_file(const fs::path& path) {
  if (fault_injected(FaultPoint::Read, path)) return Error{describe_errno("cannot read", path, EIO), EIO};
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    return Error{describe_errno("cannot open", path, err), err};
  }
  std::string out;
  // Room for the whole file at once: growing by doubling would hold the old and the new buffer
  // together, up to three times a large photo's size.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      return Error{describe_errno("cannot read", path, err), err};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status create_file_exclusive(const fs::path& path, std::string_view bytes) {
  if (fault_injected(FaultPoint::Open, path)) return Error{describe_errno("cannot create", path, EIO)};
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    int err = errno;
    return Error{describe_errno("cannot create", path, err), err};
  }
  auto fail = [&](const std::string& what, int err) -> Status {
    ::close(fd.release());
    ::unlink(path.c_str());
    return Error{describe_errno(what, path, err)};
  };
  if (fault_injected(FaultPoint::Write, path)) return fail("cannot write", EIO);
  if (int err = write_all(fd.get(), bytes)) return fail("cannot write", err < 0 ? EIO : err);
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (::close(fd.release()) != 0) return Error{describe_errno("cannot close", path, errno)};
  return {};
}

Status write_file_plain(const fs::path& path, std::string_view bytes) {
  if (fault_injected(FaultPoint::Open, path)) return Error{describe_errno("cannot create", path, EIO), EIO};
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    return Error{describe_errno("cannot create", path, err), err};
  }
  if (fault_injected(FaultPoint::Write, path)) return Error{describe_errno("cannot write", path, EIO), EIO};
  if (const int err = write_all(fd.get(), bytes)) {
    const int code = err < 0 ? EIO : err;
    return Error{describe_errno("cannot write", path, code), code};
  }
  if (const int err = fd.close_now()) return Error{describe_errno("cannot write", path, err), err};
  return {};
}

StreamingFile::StreamingFile(fs::path path, Create mode) : path_(std::move(path)), mode_(mode) {}

StreamingFile::~StreamingFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status StreamingFile::open() {
  if (fault_injected(FaultPoint::Open, path_)) return errno_error("cannot create", path_, EIO);
  const int exclusive_or_truncate = mode_ == Create::Exclusive ? O_EXCL : O_TRUNC;
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | exclusive_or_truncate | O_CLOEXEC, 0600);
  if (fd_ < 0) return errno_error("cannot create", path_, errno);
  return {};
}

Status StreamingFile::append(std::string_view bytes) {
  if (fd_ < 0) return errno_error("cannot write", path_, EBADF);
  if (fault_injected(FaultPoint::Write, path_)) return errno_error("cannot write", path_, EIO);
  if (const int err = write_all(fd_, bytes)) return errno_error("cannot write", path_, err < 0 ? EIO : err);
  return {};
}

Status StreamingFile::finish() {
  if (fd_ < 0) return errno_error("cannot flush", path_, EBADF);
  Fd fd(fd_);
  fd_ = -1;
  if (fault_injected(FaultPoint::Sync, path_)) return errno_error("cannot flush", path_, EIO);
  if (::fsync(fd.get()) != 0) return errno_error("cannot flush", path_, errno);
  if (const int err = fd.close_now()) return errno_error("cannot close", path_, err);
  return {};
}

}  // namespace vxr_core::io
