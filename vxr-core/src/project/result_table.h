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

// Whether the first line of `content` (after an optional BOM) is a header of result columns:
// comma-separated names, each one of RESULT_COLUMNS. Text scrambled with another key, or that is
// not UTF-8, never is. Pure.
bool is_result_header(std::string_view content);

// The rows of `content` for a caller that writes the table back: the rows of rows_from_csv, but
// where that reading would drop something, an error (code EBADMSG) instead: a non-empty table
// whose header is not is_result_header, or a record of another field count than the header, or
// one that is not valid UTF-8. Empty content (or only line breaks) is no rows. Pure.
Result<std::vector<ResultRow>> rows_for_rewrite(std::string_view content);

// The project's rows for a read-modify-write (callers hold project_lock): a missing data.csv is
// no rows; a read error is its error (errno in `code`); a table rows_for_rewrite refuses is its
// error, naming the project. Thread-safe.
Result<std::vector<ResultRow>> read_project_rows_for_rewrite(const std::filesystem::path& projects_dir,
                                                             std::string_view project_id);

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
// written), the table cannot be read back whole (read_project_rows_for_rewrite; one warning
// line, nothing written) or the rewrite failed (the table keeps the row).
std::optional<std::vector<std::string>> remove_row(const std::filesystem::path& projects_dir,
                                                   std::string_view project_id, std::string_view row_id);

// Sets, in the first row whose row_id equals `row_id`, every entry of `updates`, and rewrites the
// table, holding project_lock. Answers false (writing nothing) when no row matches or data.csv
// cannot be read, true after a successful write, or an error, writing nothing: the table cannot
// be read back whole (read_project_rows_for_rewrite), a key of `updates` is not one of
// RESULT_COLUMNS ("沒有這個欄位：<key>", the key cut after 64 bytes; an edit that would be
// dropped silently is refused instead), `updates` gives row_id another value ("row_id is not editable"; ids tie edits and deletions
// to their row), or gives source_files a name that is not is_stored_photo_name ("source_files
// may name only stored photos"; deleting the row deletes the files it names), or the write fails.
Result<bool> apply_row_update(const std::filesystem::path& projects_dir, std::string_view project_id,
                              std::string_view row_id, const std::map<std::string, std::string>& updates);

// True when `key` is one of RESULT_COLUMNS.
bool is_result_column(std::string_view key);

// The photo names of a source_files value: split at "|", trimmed, empty parts dropped.
std::vector<std::string> split_source_files(std::string_view value);

}  // namespace vxr_core::project
