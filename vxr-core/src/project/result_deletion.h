// Removing a result row together with its photos, their working images and their lines in
// images/.hashes, so the same photo can be imported again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vxr_core::project {

// The name of a working image of photo `name`: its extension (after the last ".", none when the
// only "." is the first character) replaced by `suffix`, or "." + `suffix` appended when it has
// none. "a.jpg" -> "a.pp.jpg", "a" -> "a.pp.jpg", "a." -> "a.pp.jpg".
std::string working_image_name(std::string_view name, std::string_view suffix);

// Removes each photo `names` names in `images` (names the caller has checked: plain names of
// photos in that folder) and its "pp.jpg" and "tmp.jpg" working images; a removal that fails
// other than "not found" is one standard-error line. Answers the digests of the photos that could
// be read before they were removed. The caller holds project_lock.
std::unordered_set<std::string> remove_photo_files(const std::filesystem::path& images,
                                                   const std::vector<std::string>& names);

// Drops `digests` from images/.hashes (rewritten plain and atomically; left alone when there is
// nothing to drop, or the file is missing or not UTF-8). The caller holds project_lock.
void drop_photo_hashes(const std::filesystem::path& images, const std::unordered_set<std::string>& digests);

// Removes the first row whose row_id is `row_id` (remove_row), then, for each of its photo names
// that is_stored_photo_name accepts (others are skipped: never read, never removed), reads the
// photo for its digest, removes it and its "pp.jpg" and "tmp.jpg" working images (a removal that
// fails other than "not found" is one standard-error line), and finally drops the digests of the
// photos that could be read from .hashes (rewritten plain and atomically; left alone when missing
// or not UTF-8). Answers whether the row was removed. Holds project_lock throughout. The project
// id must have passed is_valid_project_id.
bool delete_result_files(const std::filesystem::path& projects_dir, std::string_view project_id,
                         std::string_view row_id);

}  // namespace vxr_core::project
