// The image view for the pages: a stored photo (or its working image, when recognition has
// written one) as a "data:image/<subtype>;base64,<...>" URL.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vxr_core::project {

// "data:image/" + subtype + ";base64," + standard padded Base64 of `bytes`.
std::string image_data_uri(std::string_view bytes, std::string_view subtype);

// The data URL of photo `filename` of project `project_id`: the plain working image
// "<stem>.pp.jpg" as "jpg" when anything exists at its path, else the unscrambled photo with the
// subtype of its extension as stored (letter case kept; "jpg" when it has none). Errors:
// "Invalid path" when the id or the file name fails is_valid_project_id, or the name is not one
// of a photo (is_project_photo_name: dot files and working images are refused); the operating system's
// text when the chosen file cannot be read. Reads only; thread-safe.
Result<std::string> image_data_url(const std::filesystem::path& projects_dir, std::string_view project_id,
                                   std::string_view filename);

}  // namespace vxr_core::project
