// The photos of a project that a recognition run read and found to be no passport or travel
// permit. Their stored names are kept in images/.skipped (one name per line, plain UTF-8, written
// atomically under the project lock, like .hashes), so that later runs leave them alone and the
// operator can see them, remove them or have one read again on purpose.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vxr_core::project {

inline constexpr const char* SKIPPED_LIST_NAME = ".skipped";

// Whether `name` can be kept in the list: a plain file name (valid UTF-8; no "/", "\\", NUL,
// CR or LF; not starting with ".") with the extension jpg, jpeg or png in any case, and not a
// working image ("*.pp.jpg", "*.tmp.jpg"). Pure.
bool is_skippable_photo_name(std::string_view name);

// The names in the project's list; none when the list is missing, unreadable or not UTF-8.
// Lines that is_skippable_photo_name refuses are passed over. Never fails.
std::set<std::string> read_skipped_photos(const std::filesystem::path& projects_dir, std::string_view project_id);

// Adds `name` to the list (nothing changes when it is already there). Re-reads and rewrites the
// list under project_lock. Errors: a name is_skippable_photo_name refuses; the writer's error.
Status record_skipped_photo(const std::filesystem::path& projects_dir, std::string_view project_id,
                            std::string_view name);

// Takes `name` out of the list, so the photo waits for the next run again. Answers whether it
// was listed; the writer's error when the list cannot be rewritten. Under project_lock.
Result<bool> forget_skipped_photo(const std::filesystem::path& projects_dir, std::string_view project_id,
                                  std::string_view name);

// The listed photos that are still in the images folder, in list order. Never fails.
std::vector<std::string> list_skipped_photos(const std::filesystem::path& projects_dir, std::string_view project_id);

// Removes a listed photo: the photo, its "pp.jpg" and "tmp.jpg" working images, its digest in
// .hashes (so the same photo can be added again) and its line in the list. Answers false, and
// touches nothing, when `name` is not listed. Under project_lock. The project id must have
// passed is_valid_project_id.
Result<bool> delete_skipped_photo(const std::filesystem::path& projects_dir, std::string_view project_id,
                                  std::string_view name);

}  // namespace vxr_core::project
