// What killed exports leave behind, and clearing it at start. A desktop export killed while it
// writes leaves its temporary file beside the operator's file; the folder of the operator's latest
// export is kept in the data folder, so that the next start clears it even when the operator
// never exports there again. Earlier versions of the program built workbooks in scratch folders
// of the system's temporary folder, which a kill left behind with a partial workbook in them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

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

// Whether `name` is the name of an earlier version's workbook scratch folder: "kardelo-xlsx-"
// and six ASCII letters or digits (mkdtemp's form). Pure.
bool is_old_workbook_scratch_name(std::string_view name);

// Removes from `temp_dir` (the system's temporary folder) the workbook scratch folders that
// killed exports of earlier versions left: folders of the current user (not links) with
// is_old_workbook_scratch_name names that hold nothing but their workbook "export.xlsx" (a
// regular file), both untouched for ten minutes (an earlier version running beside this one may
// be using a fresh one). Any other folder or content stays. Answers how many folders were
// removed; a failure is one warning line.
std::size_t clear_old_workbook_scratch(const std::filesystem::path& temp_dir);

}  // namespace zelvor_app::exports
