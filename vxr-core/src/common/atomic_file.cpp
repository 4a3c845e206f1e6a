#include "common/atomic_file.h"

#include <fcntl.h>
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

std::mutex g_hook_mutex;
FaultHook g_hook;

std::string temp_name_for(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  // Process id and counter already make the name unique within this machine; the random part
  // keeps it unguessable. A failing random source leaves that part 0.
  std::uint32_t noise = 0;
  (void)random_bytes(reinterpret_cast<std::uint8_t*>(&noise), sizeof noise);
  return "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1)) + "-" + std::to_string(noise);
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
  const fs::path tmp = dir / temp_name_for(path);
  const fs::path& create_path = name_temp_on_create ? tmp : path;

  if (fault_injected(FaultPoint::Open, path)) return Error{describe_errno("cannot create", create_path, EIO), EIO};
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    return Error{describe_errno("cannot create", create_path, err), err};
  }

  auto fail = [&](const std::string& what, int err) -> Status {
    ::close(fd.release());
    ::unlink(tmp.c_str());
    return Error{describe_errno(what, path, err), err};
  };
  if (fault_injected(FaultPoint::Write, path)) return fail("cannot write", EIO);
  if (int err = write_all(fd.get(), bytes)) return fail("cannot write", err < 0 ? EIO : err);
  if (fault_injected(FaultPoint::Sync, path)) return fail("cannot flush", EIO);
  if (::fsync(fd.get()) != 0) return fail("cannot flush", errno);
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Error{describe_errno("cannot close", path, err), err};
  }
  if (fault_injected(FaultPoint::Rename, path) || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno ? errno : EIO;
    if (fault_injected(FaultPoint::Rename, path)) err = EIO;
    ::unlink(tmp.c_str());
    return Error{describe_errno("cannot replace", path, err), err};
  }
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
  return replace_file(path, bytes, false);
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
