// The 32-byte key that scrambles every project file (data.csv, meta.txt, stored photos). It is a
// setting of the installation: the environment variable VXR_PROJECT_FILE_KEY (64 hexadecimal
// digits) when set, else the built-in value that earlier installations used, so files written
// before stay readable. The key must not change while the process runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vxr_core::project {

using ProjectFileKey = std::array<std::uint8_t, 32>;

inline constexpr const char* PROJECT_FILE_KEY_ENV = "VXR_PROJECT_FILE_KEY";

// The key used when no setting is given.
const ProjectFileKey& builtin_project_file_key();

// Parses 64 hexadecimal digits (either case) into a key. Anything else is an error naming the
// setting. Pure; thread-safe.
Result<ProjectFileKey> parse_project_file_key(std::string_view hex);

// Reads VXR_PROJECT_FILE_KEY once and installs it (an unset or empty variable keeps the built-in
// key). A malformed value is an error that start-up must report and stop on; the installed key
// is then left unchanged. Call before any thread touches project files.
Status load_project_file_key_from_env();

// Installs `key` as the process-wide key (start-up and tests). Thread-safe, but files written
// under one key read back only under the same key.
void set_project_file_key(const ProjectFileKey& key);

// The current process-wide key (a copy). Thread-safe.
ProjectFileKey project_file_key();

// `bytes` with byte i XORed with key byte i mod 32. Its own inverse. Thread-safe.
std::string scramble(std::string_view bytes);

// The same, in place: a file read whole is unscrambled without a second copy of it beside it
// (a stored photo can be 128 MiB). Thread-safe.
void scramble_in_place(std::string& bytes);

}  // namespace vxr_core::project
