// The folder of the operator's latest desktop export, kept in the data folder, so that the next
// start can clear what an export killed there left behind (its temporary file beside the
// operator's file) even when the operator never exports to that folder again.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zelvor_app::exports {

// The setting in the data folder: the folder's absolute path, as its bytes, nothing else.
inline constexpr const char* LAST_EXPORT_FOLDER_NAME = "last_export_folder";

// Records the folder of `save_path` (absolute) as the last export folder, atomically, unless it
// is already the one on record. Called before an export writes, so that a killed export's folder
// is known. Nothing is recorded with an empty `data_dir`; a failure to record is one warning
// line and never stops the export. Thread-safe.
void remember_export_folder(const std::filesystem::path& data_dir, const std::filesystem::path& save_path);

// Removes the temporary files that killed exports left in the last export folder, when one is
// on record (io::remove_abandoned_temp_files: never a live export's file, never another name).
// Answers how many were removed; a missing or unreadable setting or folder removes nothing.
std::size_t clear_last_export_folder(const std::filesystem::path& data_dir);

}  // namespace zelvor_app::exports
