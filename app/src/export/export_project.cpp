/*
 * Turns one stored project into a complete download answer. The id is checked first, then the rows
 * and name are fetched through the supplied sources, and the format picks the builder of the body,
 * the content type and the file extension. Error answers leave early through one plain-text
 * helper; the status and download name of a success are set once at the end. The overload for the
 * running application only supplies the folder and the default sources.
 */
#include "export/export_project.h"

#include <sys/stat.h>
#include <ctime>

#include "export/export_columns.h"
#include "export/export_csv.h"
#include "export/export_file_name.h"
#include "export/export_json.h"
#include "export/export_workbook.h"
#include "lib/app_handle.h"
#include "project/project_id.h"
#include "text/unicode.h"

namespace zelvor_app::exports {

namespace {

namespace fs = std::filesystem;

ExportResponse plain_text(int status, std::string body) {
  return ExportResponse{status, "text/plain; charset=utf-8", std::nullopt, std::move(body)};
}

// Works on a cleaned copy, so the caller's text is only judged and keeps its own bytes and outer
// spaces.
bool blank(const std::string& s) { return vxr_core::text::trim(vxr_core::text::sanitize_utf8(s)).empty(); }

}  // namespace

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct rather than a shared static one, which keeps concurrent
  // exports apart.
  localtime_r(&now, &local);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return std::string(buf, n);
}

std::string export_title_line(const std::string& display_name, const std::string& time_text, std::size_t row_count) {
  const std::string name = blank(display_name) ? std::string("未命名專案") : display_name;
  return "專案：" + name + "　匯出時間：" + time_text + "　共 " + std::to_string(row_count) + " 筆";
}

ExportResponse export_project(const fs::path& projects_dir, const std::string& id, ExportFormat format,
                              const ExportSources& sources) {
  // This must come before the id is joined to projects_dir, because the id becomes part of a file
  // system path.
  if (!vxr_core::project::is_valid_project_id(id)) return plain_text(400, "Invalid project ID");
  struct stat st {};
  if (::stat((projects_dir / id).c_str(), &st) != 0) return plain_text(404, "Project not found");

  // The rows are read once, so the count in the title matches the rows in the body.
  const std::vector<vxr_core::project::ResultRow> rows = sources.read_rows(projects_dir, id);

  std::string display_name = id;
  // An unlisted project, or one whose stored name is blank, goes by its id in both the title and
  // the download name.
  if (auto listed = sources.listed_name(projects_dir, id); listed && !blank(*listed)) display_name = *listed;
  const std::string title = export_title_line(display_name, sources.now_text(), rows.size());

  ExportResponse res;
  std::string extension;
  switch (format) {
    case ExportFormat::Csv:
      res.body = build_export_csv(rows, title);
      res.content_type = "text/csv; charset=utf-8";
      extension = "csv";
      break;
    case ExportFormat::Json:
      res.body = build_export_json(rows);
      res.content_type = "application/json; charset=utf-8";
      extension = "json";
      break;
    case ExportFormat::Xlsx: {
      CellRows cells;
      cells.reserve(rows.size());
      // Row numbers start at 1: rows[0] is passed with 1.
      for (std::size_t i = 0; i < rows.size(); ++i) cells.push_back(export_cells(rows[i], i + 1));
      auto bytes = export_workbook_bytes(title, export_headers(), cells);
      // Only the workbook builder reports failure here; the CSV and JSON builders return their
      // text directly.
      if (!bytes.ok()) return plain_text(500, bytes.message());
      res.body = std::move(bytes).value();
      res.content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      extension = "xlsx";
      break;
    }
  }
  res.status = 200;
  res.content_disposition = export_content_disposition(display_name, extension);
  return res;
}

ExportResponse export_project(AppHandle& app, const std::string& id, ExportFormat format) {
  AppState* state = app.state();
  if (!state) return plain_text(500, "application state not ready");
  return export_project(state->projects_dir, id, format, default_export_sources());
}

}  // namespace zelvor_app::exports
