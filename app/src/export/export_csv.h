// The CSV body of the network export: UTF-8 with a byte-order mark, the quoted title line, an
// empty line, the header line and one line per row, lines ended by a single line feed and no
// line feed after the last line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "project/result_row.h"

namespace zelvor_app::exports {

// One quoted CSV cell: a text beginning with "=", "+", "-" or "@" gets an apostrophe in front
// (so a spreadsheet program does not run it as a formula), every double quote is doubled, and
// the whole is wrapped in double quotes. Pure; never fails.
std::string csv_quote(std::string_view text);

// The whole CSV body for `rows` (in table order) under `title_line`: every cell quoted except
// the row number, passport and permit numbers with a leading apostrophe so that they stay text.
// Pure; never fails.
std::string build_export_csv(const std::vector<vxr_core::project::ResultRow>& rows, std::string_view title_line);

}  // namespace zelvor_app::exports
