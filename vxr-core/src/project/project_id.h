#pragma once

#include <string_view>

namespace vxr_core::project {

// True when `id` may be joined to a folder without leaving it: not empty, none of "/", "\\",
// ":" or NUL, and neither "." nor "..". Any other text is accepted; the disk is not consulted.
bool is_valid_project_id(std::string_view id);

}  // namespace vxr_core::project
