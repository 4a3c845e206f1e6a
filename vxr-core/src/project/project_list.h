// The project list, worked out afresh from the folders on every call: an entry of the projects
// root is a project exactly when it holds data.csv. Also the date-time text of created_at and
// updated_at and the reading of meta.txt (name, LF, created_at; scrambled).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vxr_core::project {

struct ProjectInfo {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::uint64_t record_count = 0;
};

// {"id","name","created_at","updated_at","record_count"} in this order; dump() is compact.
nlohmann::ordered_json project_info_json(const ProjectInfo& info);

// RFC 3339 in local time with the offset in force then: "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|
// .fffffffff]+HH:MM". The fraction appears only when non-zero, in the fewest of 3, 6 or 9 digits
// that show every non-zero digit; the offset is always digits (never "Z"). Thread-safe.
std::string rfc3339_local(std::chrono::system_clock::time_point t);

// The lines of `text`: split at LF, a CR right before a LF dropped, the empty text has no lines,
// and a text ending in LF has no empty last line.
std::vector<std::string> text_lines(std::string_view text);

// <projects_dir>/<id>/meta.txt
std::filesystem::path meta_path(const std::filesystem::path& projects_dir, std::string_view id);

// The ProjectInfo of the project folder `folder` (named `id`), by the fallbacks of the list:
// name = line 1 of meta.txt or the id, created_at = line 2 or empty, updated_at = the later
// modification time of meta.txt and data.csv (created_at when neither can be read),
// record_count = rows of data.csv (0 when unreadable). Never fails. Thread-safe.
ProjectInfo read_project_info(const std::filesystem::path& folder, const std::string& id);

// Every project under `projects_dir`, latest updated_at first (text order, stable); projects
// being created (UNFINISHED_PROJECT_PREFIX) are not shown. A missing or unreadable root gives
// an empty list; an entry that cannot be listed is skipped (io::list_folder). Never fails.
// Thread-safe (reads only).
std::vector<ProjectInfo> read_project_list(const std::filesystem::path& projects_dir);

}  // namespace vxr_core::project
