/*
 * Turns a result row into the ordered texts that the exports print. EXPORT_COLUMNS drives both the
 * headers and the values, so they stay in step, while the row number and MRZ mark are added around
 * them by hand.
 */
#include "export/export_columns.h"

#include "export/value_normalizer.h"

namespace zelvor_app::exports {

std::vector<std::string> export_headers() {
  std::vector<std::string> out;
  // The two extra places are for "#" and "MRZ": 9 + 2 = 11.
  out.reserve(EXPORT_COLUMNS.size() + 2);
  out.emplace_back("#");
  for (const auto& col : EXPORT_COLUMNS) out.emplace_back(col.header);
  out.emplace_back("MRZ");
  return out;
}

// A missing key and a stored empty text look the same to the caller.
std::string row_value(const ResultRow& row, std::string_view key) {
  auto it = row.find(std::string(key));
  return it == row.end() ? std::string() : it->second;
}

std::string mrz_mark(std::string_view mrz_validated) {
  if (mrz_validated == "true") return "PASS";
  if (mrz_validated == "false") return "FAIL";
  if (mrz_validated == "manual") return "已人工修正";
  return "";
}

// Only "manual" differs; "true" still becomes "PASS" through mrz_mark.
std::string mrz_json_mark(std::string_view mrz_validated) {
  if (mrz_validated == "manual") return "MANUAL";
  return mrz_mark(mrz_validated);
}

std::vector<std::string> export_field_values(const ResultRow& row) {
  std::vector<std::string> out;
  out.reserve(EXPORT_COLUMNS.size());
  for (const auto& col : EXPORT_COLUMNS) out.push_back(normalize_field_value(col.key, row_value(row, col.key)));
  return out;
}

// The cell order must match export_headers(). The position is printed as given, so the caller
// counts from 1.
std::vector<std::string> export_cells(const ResultRow& row, std::size_t position) {
  std::vector<std::string> out;
  out.reserve(EXPORT_COLUMNS.size() + 2);
  out.push_back(std::to_string(position));
  for (auto& v : export_field_values(row)) out.push_back(std::move(v));
  out.push_back(mrz_mark(row_value(row, "mrz_validated")));
  return out;
}

}  // namespace zelvor_app::exports
