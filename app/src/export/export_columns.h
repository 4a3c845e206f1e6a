// The eleven columns of every export of a project ("#", nine result fields, "MRZ"), the cells of
// one row and the marks of the MRZ column.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "project/result_row.h"

namespace zelvor_app::exports {

using vxr_core::project::ResultRow;

struct ExportColumn {
  const char* key;     // the result-row column
  const char* header;  // the header cell text
};

// The nine exported fields, in column order. Two share the header "有效日期"; position tells
// them apart.
inline constexpr std::array<ExportColumn, 9> EXPORT_COLUMNS = {{
    {"chinese_name", "中文姓名"},
    {"english_name", "英文姓名"},
    {"sex", "性別"},
    {"date_of_birth", "出生日期"},
    {"id_number", "身分證字號"},
    {"passport_number", "護照號碼"},
    {"passport_expiry_date", "有效日期"},
    {"taibaozheng_number", "臺胞證號碼"},
    {"taibaozheng_valid_until", "有效日期"},
}};

// "#", the nine headers of EXPORT_COLUMNS, "MRZ".
std::vector<std::string> export_headers();

// The row's text for `key` exactly as stored, or the empty text when the row lacks the key.
std::string row_value(const ResultRow& row, std::string_view key);

// The mark of `mrz_validated` in the CSV and XLSX exports: "true" → "PASS", "false" → "FAIL",
// "manual" → "已人工修正", anything else (compared byte for byte) → "".
std::string mrz_mark(std::string_view mrz_validated);

// The mark in the JSON export: as mrz_mark, but "manual" → "MANUAL".
std::string mrz_json_mark(std::string_view mrz_validated);

// The nine normalised field values of `row`, in EXPORT_COLUMNS order.
std::vector<std::string> export_field_values(const ResultRow& row);

// The eleven CSV/XLSX cells of the row at 1-based `position`: the position in decimal, the nine
// normalised values, the MRZ mark. Plain text: no apostrophes, no quoting.
std::vector<std::string> export_cells(const ResultRow& row, std::size_t position);

}  // namespace zelvor_app::exports
