// The export workbook: one worksheet "Sheet1" with an optional title line over the table (merged
// across the header columns, bold 13 pt, 29 px high), a header row on a F4F4F2 fill, body cells
// all written as text with the number format "@", and the header columns 16 wide.
//
// libxlsxwriter writes only to files, so every workbook is written into an anonymous file in
// memory, which has no name in any folder, and read back from it: the desktop export then writes
// the bytes beside the operator's file and renames them over it, the LAN export sends them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

struct lxw_workbook;

namespace zelvor_app::exports {

using CellRows = std::vector<std::vector<std::string>>;

inline constexpr double EXPORT_COLUMN_WIDTH = 16;
inline constexpr unsigned TITLE_ROW_HEIGHT_PX = 29;

// Lays the title, headers and rows out in `workbook` (fresh, owned by the caller). With a title:
// title in row 1, headers in row 3, rows from row 4; without: headers in row 1, rows from row 2.
// Rows longer than the headers are written completely. Errors are the writer's texts, e.g.
// "String exceeds Excel's limit of 32,767 characters." or "Row or column exceeds Excel's allowed
// limits (1,048,576 x 16,384)."; building stops at the first.
vxr_core::Status write_export_workbook(lxw_workbook* workbook, const std::optional<std::string>& title,
                                       const std::vector<std::string>& headers, const CellRows& rows);

// The workbook of `write_export_workbook` as the bytes of an .xlsx file. Thread-safe.
vxr_core::Result<std::string> export_workbook_bytes(const std::optional<std::string>& title,
                                                    const std::vector<std::string>& headers, const CellRows& rows);

// Builds the workbook and saves it to `path` through io::write_export_file (a new 0600 file
// renamed over it). Layout and write errors alike leave `path` as it was.
vxr_core::Status save_export_workbook(const std::filesystem::path& path, const std::optional<std::string>& title,
                                      const std::vector<std::string>& headers, const CellRows& rows);

}  // namespace zelvor_app::exports
