// The only way project files (data.csv, meta.txt, stored photos) are written and read: the
// content is XOR-scrambled with the project-file key (byte i with key byte i mod 32, no header)
// and replaced atomically: a temporary file ".<name>.tmp.<pid>" beside the target is written in
// full, flushed to disk, renamed over the target, and the folder is flushed.
//
// Writers of one target path inside this process are serialised by a lock per target, so two
// writes never share the temporary file. Every step offers the fault seam of common/atomic_file.h
// (FaultPoint Open, Write, Sync, Rename, SyncDir, Read) so tests can fail it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/result.h"

namespace vxr_core::project {

using io::os_error_text;

// The temporary file a write of `target` uses: in the target's folder ("." when it has none),
// named "." + file name + ".tmp." + process id; "encrypted" stands in for a missing or non-UTF-8
// file name.
std::filesystem::path encrypted_temp_path(const std::filesystem::path& target);

// Replaces `target` with the scrambled `bytes` (any length). On failure the target keeps its
// previous content, the temporary file is removed, and the error carries the errno in `code` and
// the text "<step context> <path>: <os error text>" with the contexts "open encrypted temp file",
// "write encrypted temp file", "flush encrypted temp file" (temporary path) and "rename encrypted
// temp file" (target path). A failing folder flush comes after the rename, which has made the
// change: it is one warning line ("flush folder of encrypted file <target>: <os error text>") and
// the write is reported as done.
// Thread-safe; `bytes` is not changed. New files are created 0600.
Status write_encrypted(const std::filesystem::path& target, std::string_view bytes);

// Like write_encrypted, but never replaces an existing file: when `target` exists the write fails
// with code EEXIST (context "rename encrypted temp file") and nothing changes, so a caller that
// drew a random name can draw again. Thread-safe.
Status create_encrypted_exclusive(const std::filesystem::path& target, std::string_view bytes);

// Reads the whole file and removes the scrambling. A read error is returned with its errno in
// `code` and the text "<os error text>"; nothing else is added. Thread-safe.
Result<std::string> read_encrypted(const std::filesystem::path& path);

// Reads a whole plain file (no unscrambling) through io::read_file, with the errors of
// read_encrypted (the errno in `code`, its text without the path). Thread-safe.
Result<std::string> read_plain_file(const std::filesystem::path& path);

}  // namespace vxr_core::project
