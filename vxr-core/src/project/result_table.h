// A project's result table, data.csv: one ResultRow per person, the 25 RESULT_COLUMNS, stored
// scrambled through the atomic store and always read and replaced whole.
//
// Written form: UTF-8 without BOM, header of RESULT_COLUMNS, one record per row, comma
// separated; a field is quoted exactly when it holds a comma, a double quote, CR or LF (quotes
// doubled); every record ends with a single LF.
// Read form: an optional BOM is skipped; records end at LF, CR or CRLF; empty lines are skipped;
// quoted fields may hold separators and line breaks; the header fixes the field count and a
// record with another count, or that is not valid UTF-8, is dropped; a header that is not valid
// UTF-8 makes the table empty. Rows map header name i to field i (a repeated name keeps the
// later column).
//
// None of these functions checks the project id: callers test it with is_valid_project_id.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "project/result_row.h"

namespace vxr_core::project {

// The CSV text of `rows` in the written form (columns outside RESULT_COLUMNS are left out).
std::string rows_to_csv(const std::vector<ResultRow>& rows);

// The rows kept from `content` by the reading rules, in file order.
std::vector<ResultRow> rows_from_csv(std::string_view content);

// <projects_dir>/<project_id>/data.csv
std::filesystem::path data_csv_path(const std::filesystem::path& projects_dir, std::string_view project_id);

// The project's rows; any read error gives an empty list. Thread-safe.
std::vector<ResultRow> read_project_rows(const std::filesystem::path& projects_dir, std::string_view project_id);

// Replaces the table with `rows` through write_encrypted; its error on failure (the previous
// table stays). Does not create the project folder. Thread-safe; callers that read before they
// write hold project_lock around both.
Status write_project_rows(const std::filesystem::path& projects_dir, std::string_view project_id,
                          const std::vector<ResultRow>& rows);

// Removes the first row whose row_id equals `row_id` byte for byte and rewrites the table,
// holding project_lock. Answers the removed row's photo names (source_files split at "|",
// trimmed of Unicode white space, empty parts dropped), or none when no row matched (nothing is
// written) or the rewrite failed (the table keeps the row).
std::optional<std::vector<std::string>> remove_row(const std::filesystem::path& projects_dir,
                                                   std::string_view project_id, std::string_view row_id);

// Sets, in the first row whose row_id equals `row_id`, every entry of `updates` whose key is one
// of RESULT_COLUMNS, and rewrites the table, holding project_lock. Answers false (writing
// nothing) when no row matches, true after a successful write, or the write's error.
Result<bool> apply_row_update(const std::filesystem::path& projects_dir, std::string_view project_id,
                              std::string_view row_id, const std::map<std::string, std::string>& updates);

// True when `key` is one of RESULT_COLUMNS.
bool is_result_column(std::string_view key);

// The photo names of a source_files value: split at "|", trimmed, empty parts dropped.
std::vector<std::string> split_source_files(std::string_view value);

}  // namespace vxr_core::project
