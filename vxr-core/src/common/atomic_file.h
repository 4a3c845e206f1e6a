// Atomic whole-file writes: a temporary file beside the target is written in full, flushed to
// disk, renamed over the target, and the folder is flushed, so a reader sees the old or the new
// content and a crash never leaves a half-written file. Writers of one target path are
// serialised by a per-path lock. Files are created 0600.
//
// A temporary file is named ".<target name>.tmp-<pid>-<n>-<n>" and its writer holds an flock(2)
// on it from its creation until it is renamed or removed. A process killed midway leaves the
// file unlocked: remove_abandoned_temp_files takes away exactly those, never a live write's.
//
// Tests can make any step fail through the fault hook, to check that callers report the failure
// and leave the old file in place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vxr_core::io {

enum class FaultPoint { Open, Write, Sync, Rename, SyncDir, Read, List };

// Called before each step; answering true makes that step fail with EIO.
using FaultHook = std::function<bool(FaultPoint, const std::filesystem::path&)>;

// Installs `hook` (an empty one injects nothing) and answers the one it replaces. Thread-safe.
FaultHook set_fault_hook(FaultHook hook);

// Installs a hook for the lifetime of the object (tests), restoring the previous one after, so a
// failed assertion never leaves a hook behind for the next test.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) : previous_(set_fault_hook(std::move(hook))) {}
  ~ScopedFaultHook() { set_fault_hook(std::move(previous_)); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

 private:
  FaultHook previous_;
};

// True when the fault hook asks this step to fail (for other file code that offers the seam).
bool fault_injected(FaultPoint point, const std::filesystem::path& path);

// Replaces `path` with `bytes` atomically. Errors name the failed step, the path and strerror.
// A failed flush of the folder after the rename (which has made the change) is one warning line,
// and the write counts as done.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. Errors name the step, the path and strerror, and carry the errno in `code`
// (EIO for an injected fault). Thread-safe.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates `path` exclusively (O_EXCL) with `bytes`, flushed. Fails with EEXIST when it exists,
// so a caller drawing random names can draw again.
Status create_file_exclusive(const std::filesystem::path& path, std::string_view bytes);

// The writer of the files the operator places himself (exports): replaces `path` atomically as
// write_file_atomic does (temporary file beside it, 0600, flushed, renamed over it), so an export
// that fails or is killed midway leaves the earlier file whole. It first removes the temporary
// files that killed writers left in the folder (remove_abandoned_temp_files), so an earlier
// export's leftover goes with the next export there. Errors name the step ("cannot create",
// "cannot write", "cannot flush", "cannot replace") and the target path, never the temporary
// file, and carry the errno in `code` (EIO for an injected fault; the fault hook sees the target
// path). A path holding a NUL byte is refused (EINVAL) before anything is created. Note that the
// new file replaces what stood at `path`: a symbolic link there is replaced, not followed.
Status write_export_file(const std::filesystem::path& path, std::string_view bytes);

// Whether `name` is a temporary file name of the atomic writers: "." + a non-empty name +
// ".tmp-" + three groups of decimal digits joined by "-". Pure.
bool is_writer_temp_name(std::string_view name);

// Removes from `dir` the temporary files of the atomic writers whose writer is gone (a killed or
// crashed process): regular files of the current user with is_writer_temp_name names that no
// process holds the lock of. A live write's file (of this or another process) is locked and stays;
// so do files of other names, links, other users' files, and every file on a file system without
// flock. A removal that fails is one warning line. Answers how many were removed. Thread-safe.
std::size_t remove_abandoned_temp_files(const std::filesystem::path& dir);

// The plain (non-atomic) writer, for working copies that are thrown away on failure: creates `path` (0600) or truncates it, then
// writes all of `bytes`. Errors name the step ("cannot create", "cannot write"), the path and
// strerror and carry the errno in `code` (EIO for an injected fault at FaultPoint::Open or
// FaultPoint::Write). On a write failure the file may hold part of the bytes; it is not removed.
// Thread-safe for different paths.
Status write_file_plain(const std::filesystem::path& path, std::string_view bytes);

// The streaming form of the plain writer, for files that arrive in pieces (a downloaded model
// file, an update package): open, append each piece, then finish (flush to disk and close).
// Created 0600; `Exclusive` refuses an existing file (EEXIST), `Truncate` empties it. Each step
// goes through the fault hook with the path given here (Open, Write, Sync) and fails with EIO when
// asked to. Errors name the step ("cannot create", "cannot write", "cannot flush", "cannot close"),
// the path and strerror, and carry the errno in `code`. The file stays on disk whatever happens:
// the caller keeps, renames or removes it. Not thread-safe: one writer per object.
class StreamingFile {
 public:
  enum class Create { Truncate, Exclusive };

  explicit StreamingFile(std::filesystem::path path, Create mode = Create::Truncate);
  ~StreamingFile();  // closes the file when it is still open
  StreamingFile(const StreamingFile&) = delete;
  StreamingFile& operator=(const StreamingFile&) = delete;

  Status open();
  // All of `bytes`, retrying short writes and EINTR; fails when the file is not open.
  Status append(std::string_view bytes);
  // fsync, then close; fails when the file is not open.
  Status finish();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Create mode_;
  int fd_ = -1;
};

// The one way an error number becomes text. After "<what> <path>: " comes strerror's text alone
// (Plain) or followed by " (os error <err>)" (Numbered, the project store's form).
enum class ErrnoForm { Plain, Numbered };

// "<strerror(err)> (os error <err>)": the operating system's own text of an error.
std::string os_error_text(int err);

// "<what> <path>: <strerror(err)>", or with os_error_text(err) for Numbered.
std::string describe_errno(const std::string& what, const std::filesystem::path& path, int err,
                           ErrnoForm form = ErrnoForm::Plain);

// describe_errno's text as an error whose code is `err`.
Error errno_error(const std::string& what, const std::filesystem::path& path, int err,
                  ErrnoForm form = ErrnoForm::Plain);

}  // namespace vxr_core::io
