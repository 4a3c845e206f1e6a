// A project answered as a downloadable CSV, XLSX or JSON file for the LAN export routes: status,
// content type, Content-Disposition and body, built from the stored result table.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/result_row.h"

namespace zelvor_app {
class AppHandle;
}

namespace zelvor_app::exports {

enum class ExportFormat { Json, Csv, Xlsx };

// A complete HTTP answer. Error answers are plain text and carry no Content-Disposition.
struct ExportResponse {
  int status = 200;
  std::string content_type;
  std::optional<std::string> content_disposition;
  std::string body;
};

// Where export_project reads a project from. Each function must be safe to call from any
// thread; none may fail (a missing or unreadable table is no rows, an unlisted project no name).
struct ExportSources {
  // The project's rows in table order.
  std::function<std::vector<vxr_core::project::ResultRow>(const std::filesystem::path& projects_dir,
                                                          const std::string& id)>
      read_rows;
  // The stored name of the first project-list entry whose id equals `id`, or none.
  std::function<std::optional<std::string>(const std::filesystem::path& projects_dir, const std::string& id)>
      listed_name;
  // The local date and time of the export, "%Y-%m-%d %H:%M".
  std::function<std::string()> now_text;
};

// The project store and the local clock.
ExportSources default_export_sources();

// The local time now as "%Y-%m-%d %H:%M" (24-hour clock).
std::string local_time_text();

// "專案：<name>　匯出時間：<time>　共 <count> 筆", with "未命名專案" for a name that trims to nothing.
std::string export_title_line(const std::string& display_name, const std::string& time_text, std::size_t row_count);

// The export answer for project `id` under `projects_dir`:
//  400 "Invalid project ID" for an id that may not name a folder; 404 "Project not found" when
//  nothing exists under that name; 500 with the writer's text when the workbook fails; otherwise
//  200 with the body. Reads only; writes nothing but the workbook's private temporary file.
// Thread-safe as far as `sources` are. Tests neither the access token nor the PIN lock: the LAN
// server does that before the route runs.
ExportResponse export_project(const std::filesystem::path& projects_dir, const std::string& id, ExportFormat format,
                              const ExportSources& sources);

// The same for the running application: the projects folder of its AppState and the default
// sources. Answers 500 when no AppState is registered yet.
ExportResponse export_project(AppHandle& app, const std::string& id, ExportFormat format);

}  // namespace zelvor_app::exports
