// The JSON body of the network export: one ExportRecord per row, in table order.
#pragma once

#include <string>
#include <vector>

#include "project/result_row.h"

namespace zelvor_app::exports {

// One row as exported: the nine normalised field values and the JSON MRZ mark.
struct ExportRecord {
  std::string chinese_name;
  std::string english_name;
  std::string sex;
  std::string date_of_birth;
  std::string id_number;
  std::string passport_number;
  std::string passport_expiry_date;
  std::string taibaozheng_number;
  std::string taibaozheng_valid_until;
  std::string mrz_validated;  // "PASS", "FAIL", "MANUAL" or ""
};

ExportRecord export_record(const vxr_core::project::ResultRow& row);

// The records as a JSON array indented by two spaces per level (members in ExportRecord order),
// "[]" for no rows, no line feed at the end. Non-ASCII text is written as UTF-8; invalid UTF-8
// bytes become U+FFFD. Pure; never fails.
std::string build_export_json(const std::vector<vxr_core::project::ResultRow>& rows);

}  // namespace zelvor_app::exports
