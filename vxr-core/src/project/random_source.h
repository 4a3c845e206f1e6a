// Random draws for new names (project ids, photo names, row ids): random version 4 UUIDs from
// the kernel's generator. Tests inject their own source to force name clashes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vxr_core::project {

// Produces 16 random bytes per call. Must be thread-safe when shared between threads.
using RandomSource = std::function<std::array<std::uint8_t, 16>()>;

// getrandom(2); never a seeded generator. Thread-safe.
RandomSource system_random();

// The lower-case text form of a version 4 UUID made from 16 bytes ("xxxxxxxx-xxxx-4xxx-...").
// The version and variant bits are set; the first 8 characters are the first 4 bytes in hex.
std::string uuid_v4_text(const std::array<std::uint8_t, 16>& bytes);

}  // namespace vxr_core::project
