// The per-project lock: every read-modify-write of a project's data.csv, meta.txt or
// images/.hashes (result edits and deletions, photo imports, renames, folder removal, and the
// recognition run merging its rows) happens while holding it, re-reading the file under it, so
// overlapping changes of one project never drop each other's work.
//
// Usage: `auto guard = project_lock(projects_dir, id);` then read, change and write. The lock is
// recursive: a holder may call store functions that take it again (remove_row,
// apply_row_update, import_photos, delete_result_files) without deadlock. Never hold two
// projects' locks at once.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace vxr_core::project {

using ProjectLockGuard = std::unique_lock<std::recursive_mutex>;

// Locks the project `id` under `projects_dir` (keyed by the absolute, normalised folder path) and
// returns the held guard. Blocks while another thread holds it. Thread-safe; never fails.
ProjectLockGuard project_lock(const std::filesystem::path& projects_dir, std::string_view id);

}  // namespace vxr_core::project
