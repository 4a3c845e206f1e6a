// Plain (unscrambled, non-atomic) writes of the export files the operator chooses the place of.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace zelvor_app::exports {

// Creates `path` (0600) or truncates it, then writes all of `bytes`. A failure answers the system
// error with the step and path; the file may then hold part of the bytes (it is not removed).
// Thread-safe for different paths.
vxr_core::Status write_plain_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelvor_app::exports
