// Creating, renaming and removing project folders. A project folder is named by its ProjectId:
// the local creation time "%Y%m%d_%H%M%S", "_" and the first six hex digits of a random v4 UUID.
// It holds `images`, data.csv (header only at first) and meta.txt (name, LF, created_at).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "project/project_list.h"
#include "project/random_source.h"

namespace vxr_core::project {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Folders of the projects root whose names start with this are projects being created: built
// under that name and renamed to their id once complete. The list never shows them, and
// start-up removes any that an interrupted creation left.
inline constexpr std::string_view UNFINISHED_PROJECT_PREFIX = ".creating-";

// Whether `name` is the folder name of a project being created.
bool is_unfinished_project_name(std::string_view name);

// The real clock.
Clock system_clock_source();

// The ProjectId of one clock reading and a random draw.
std::string make_project_id(std::chrono::system_clock::time_point t, const std::array<std::uint8_t, 16>& random);

// Creates a new project named `name` (stored exactly as given) under `projects_dir`, creating the
// root when missing. The clock is read once: it gives the id's time part and created_at. The
// folder is built complete (images, data.csv, meta.txt) under UNFINISHED_PROJECT_PREFIX + id and
// then renamed to the id without replacing anything; when an id is taken a new random part is
// drawn (up to 64 draws in all, then an error). A name that does not fit (project_name_fits) is
// refused with PROJECT_NAME_TOO_LONG before anything is made. Answers the new ProjectInfo (updated_at =
// created_at, 0 records) without reading anything back, or the operating system's error text (a
// write error keeps its step context); on failure the unfinished folder is removed. A failed
// flush of the projects root after the rename is logged, not answered: the project exists.
// Thread-safe.
Result<ProjectInfo> create_project_folder(const std::filesystem::path& projects_dir, const std::string& name,
                                          const Clock& clock, const RandomSource& random);

// Longest project name, in characters (Unicode code points): a name is shown in one line of the
// sidebar and the export title, and a megabyte name would be read back with every listing.
inline constexpr std::size_t MAX_PROJECT_NAME_CHARS = 200;
inline constexpr const char* PROJECT_NAME_TOO_LONG = "專案名稱不可超過 200 個字元";

// Whether `name` has at most MAX_PROJECT_NAME_CHARS characters (an empty name fits). Pure.
bool project_name_fits(std::string_view name);

// Rewrites meta.txt of project `id` with `name`, LF and the kept created_at (line 2 of the old
// text, a CR before its LF dropped; empty when the old text has no LF; an unreadable or non-UTF-8
// old file counts as empty). False when the name does not fit (project_name_fits) or meta.txt's
// metadata cannot be read (nothing is written), or the write fails. Holds project_lock. The id must have passed is_valid_project_id.
bool rename_project_meta(const std::filesystem::path& projects_dir, std::string_view id, const std::string& name);

// Removes the project folder `id` with everything in it, holding project_lock. False when the
// folder cannot be examined or the removal fails (what was removed stays removed). The id must
// have passed is_valid_project_id.
bool remove_project_folder(const std::filesystem::path& projects_dir, std::string_view id);

}  // namespace vxr_core::project
