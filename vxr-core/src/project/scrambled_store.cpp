/*
 * Stores files in scrambled form and reads them back by running the scrambling over the stored
 * bytes again. Both writers go through write_scrambled, which fills a temporary file beside the
 * target, flushes it and only then moves it into place, so a failure before the move leaves the
 * target as it was. They differ only in whether that move may replace an existing file.
 */
#include "project/scrambled_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <mutex>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/log.h"
#include "project/file_key.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;
using io::FaultPoint;

namespace {

// The store writes error numbers with their number: "... (os error 5)".
constexpr io::ErrnoForm NUMBERED = io::ErrnoForm::Numbered;

// The error number is saved first because later calls may overwrite errno.
void remove_temp(const fs::path& tmp) {
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    vxr_core::log_warn("failed to remove encrypted temp file %s: %s", tmp.c_str(), os_error_text(err).c_str());
  }
}

// Moves `tmp` onto `target` without replacing an existing file.
int rename_no_replace(const fs::path& tmp, const fs::path& target) {
  // An existing target comes back as EEXIST from here or from the link below. Only EINVAL and
  // ENOSYS, which mean the flag is not supported, lead to the fallback.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(tmp.c_str());
  return 0;
}

Status write_scrambled(const fs::path& target, std::string_view bytes, bool replace) {
  // The temporary name depends only on the target and the process id, so two threads writing one
  // target would share that file without this lock.
  std::lock_guard<std::mutex> guard(io::path_lock(target));
  const std::string scrambled = scramble(bytes);
  const fs::path tmp = encrypted_temp_path(target);
  const fs::path dir = tmp.parent_path();

  if (io::fault_injected(FaultPoint::Open, target))
    return io::errno_error("open encrypted temp file", tmp, EIO, NUMBERED);
  // O_TRUNC clears a leftover file of the same name; a newly created one is open to its owner
  // only.
  io::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return io::errno_error("open encrypted temp file", tmp, errno, NUMBERED);

  // For failures once the temporary file exists. It can run after the descriptor was already
  // closed, so it relies on a second close_now being harmless.
  auto fail = [&](Error e) -> Status {
    fd.close_now();
    remove_temp(tmp);
    return e;
  };
  if (io::fault_injected(FaultPoint::Write, target))
    return fail(io::errno_error("write encrypted temp file", tmp, EIO, NUMBERED));
  // A positive result is an error number; a negative one means a short write without a number,
  // reported as EIO.
  if (const int err = io::write_all(fd.get(), scrambled)) {
    if (err < 0) {
      return fail(Error{"write encrypted temp file " + tmp.string() + ": failed to write whole buffer", EIO});
    }
    return fail(io::errno_error("write encrypted temp file", tmp, err, NUMBERED));
  }
  if (io::fault_injected(FaultPoint::Sync, target))
    return fail(io::errno_error("flush encrypted temp file", tmp, EIO, NUMBERED));
  // Flushed before the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(fd.get()) != 0) return fail(io::errno_error("flush encrypted temp file", tmp, errno, NUMBERED));
  if (const int err = fd.close_now()) return fail(io::errno_error("flush encrypted temp file", tmp, err, NUMBERED));

  if (io::fault_injected(FaultPoint::Rename, target))
    return fail(io::errno_error("rename encrypted temp file", target, EIO, NUMBERED));
  if (replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0)
      return fail(io::errno_error("rename encrypted temp file", target, errno, NUMBERED));
  } else if (const int err = rename_no_replace(tmp, target)) {
    return fail(io::errno_error("rename encrypted temp file", target, err, NUMBERED));
  }

  // The rename has made the change: a failed folder flush only leaves its durability in doubt,
  // so the write is reported as done and the failure logged.
  int flush_err = io::fault_injected(FaultPoint::SyncDir, target) ? EIO : 0;
  if (flush_err == 0) flush_err = io::sync_folder(dir);
  if (flush_err != 0)
    log_warn("%s", io::errno_error("flush folder of encrypted file", target, flush_err, NUMBERED).message.c_str());
  return {};
}

}  // namespace

// The temporary file sits in the target's own folder because a rename cannot cross file systems.
// For photos/a.jpg in process 42 it is photos/.a.jpg.tmp.42.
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

// The message becomes the bare system text, while the code is kept so that callers can still test
// for ENOENT.
Result<std::string> read_plain_file(const fs::path& path) {
  auto bytes = io::read_file(path);
  if (!bytes.ok()) return Error{os_error_text(bytes.error().code), bytes.error().code};
  return bytes;
}

Result<std::string> read_encrypted(const fs::path& path) {
  auto bytes = read_plain_file(path);
  if (!bytes.ok()) return bytes.error();
  scramble_in_place(*bytes);
  return bytes;
}

}  // namespace vxr_core::project
