// Atomic whole-file writes: a temporary file beside the target is written in full, flushed to
// disk, renamed over the target, and the folder is flushed, so a reader sees the old or the new
// content and a crash never leaves a half-written file. Writers of one target path are
// serialised by a per-path lock. Files are created 0600.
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

// When set, called before each step; answering true makes that step fail with EIO.
void set_fault_hook(std::function<bool(FaultPoint, const std::filesystem::path&)> hook);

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
// write_file_atomic does (temporary file beside it, flushed, renamed over it), so an export that
// fails or is killed midway leaves the earlier file whole. Errors name the step ("cannot create",
// "cannot write", "cannot flush", "cannot replace") and the target path, never the temporary
// file, and carry the errno in `code` (EIO for an injected fault; the fault hook sees the target
// path). A path holding a NUL byte is refused (EINVAL) before anything is created. Note that the
// new file replaces what stood at `path`: a symbolic link there is replaced, not followed.
Status write_export_file(const std::filesystem::path& path, std::string_view bytes);

// The plain (non-atomic) writer, for working copies that are thrown away on failure: creates `path` (0600) or truncates it, then
// writes all of `bytes`. Errors name the step ("cannot create", "cannot write"), the path and
// strerror and carry the errno in `code` (EIO for an injected fault at FaultPoint::Open or
// FaultPoint::Write). On a write failure the file may hold part of the bytes; it is not removed.
// Thread-safe for different paths.
Status write_file_plain(const std::filesystem::path& path, std::string_view bytes);

// "<what> <path>: <strerror(err)>"
std::string describe_errno(const std::string& what, const std::filesystem::path& path, int err);

}  // namespace vxr_core::io
