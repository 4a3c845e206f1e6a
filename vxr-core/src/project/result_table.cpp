/*
 * Converts a project's rows to and from CSV text and carries out edits of one row at a time. Two
 * readers share parse_records: rows_from_csv drops records it cannot use and serves callers that
 * only read, while rows_for_rewrite refuses such input, because whatever it dropped would vanish
 * from disk at the next write. remove_row and apply_row_update follow one path: lock the project,
 * read strictly, find the row, change it in memory, replace the whole file. The code EBADMSG
 * travels up that path to tell a refused table from a failed read.
 */
#include "project/result_table.h"

#include <algorithm>
#include <cerrno>

#include "common/log.h"
#include "project/photo_import.h"

#include "project/project_lock.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace fs = std::filesystem;

namespace {

// The vertical bar is not in the set, so a source_files value such as a.jpg|b.jpg is written bare.
bool needs_quotes(std::string_view field) { return field.find_first_of(",\"\r\n") != std::string_view::npos; }

// Inside the quotes only a double quote needs doubling; commas and line breaks go in as they are.
// The value 5"x7",b becomes "5""x7"",b", which parse_records turns back into the same bytes.
void append_field(std::string& out, std::string_view field) {
  if (!needs_quotes(field)) {
    out.append(field);
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Splits CSV text into records of raw fields by the reading rules (no UTF-8 check here).
std::vector<std::vector<std::string>> parse_records(std::string_view s) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> fields;
  std::string field;
  bool in_quotes = false;
  bool record_started = false;  // a byte of the record has been seen (so it is not an empty line)
  std::size_t i = 0;
  // Runs at a line break outside quotes and once more after the loop. The strings are cleared even
  // after being moved from, because a move leaves their contents unspecified.
  auto end_record = [&] {
    if (record_started) {
      fields.push_back(std::move(field));
      records.push_back(std::move(fields));
    }
    fields.clear();
    field.clear();
    record_started = false;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote is one literal quote and the field goes on; a single one closes the
        // quoted part. Four quotes in a row thus read as open, literal quote, close: a field of
        // one character.
        if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          i += 2;
          continue;
        }
        in_quotes = false;
      } else {
        field += c;
      }
      ++i;
      continue;
    }
    if (c == '\r' || c == '\n') {
      end_record();
      if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      ++i;
      continue;
    }
    // Set even for a lone comma or quote, so a line holding just "" is a record of one empty
    // field, while a blank line is no record.
    record_started = true;
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else if (c == '"' && field.empty()) {
      // A quote opens quoting only while the field is still empty; in ab"c it is kept as ordinary
      // text.
      in_quotes = true;
    } else {
      field += c;
    }
    ++i;
  }
  // Finishes a last record that has no line break after it; when the text ended in one,
  // record_started is false and nothing is added.
  end_record();
  return records;
}

bool all_valid_utf8(const std::vector<std::string>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return text::is_valid_utf8(f); });
}

}  // namespace

bool is_result_column(std::string_view key) {
  return std::any_of(RESULT_COLUMNS.begin(), RESULT_COLUMNS.end(), [&](const char* c) { return key == c; });
}

// Walks the fixed column list rather than the row's own keys, so each record has as many fields as
// the header, in the same order. A column the row lacks becomes an empty field, which reads back
// as an empty value.
std::string rows_to_csv(const std::vector<ResultRow>& rows) {
  std::string out;
  for (std::size_t i = 0; i < RESULT_COLUMNS.size(); ++i) {
    if (i) out += ',';
    append_field(out, RESULT_COLUMNS[i]);
  }
  out += '\n';
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < RESULT_COLUMNS.size(); ++i) {
      if (i) out += ',';
      auto it = row.find(RESULT_COLUMNS[i]);
      if (it != row.end()) append_field(out, it->second);
    }
    out += '\n';
  }
  return out;
}

std::vector<ResultRow> rows_from_csv(std::string_view content) {
  // A BOM left in place would become part of the first column name, and a lookup of row_id would
  // then find nothing. substr stops at the end of a shorter text, so no length check is needed.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  auto records = parse_records(content);
  std::vector<ResultRow> rows;
  if (records.empty()) return rows;
  const auto& header = records.front();
  if (!all_valid_utf8(header)) return rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& rec = records[r];
    if (rec.size() != header.size() || !all_valid_utf8(rec)) continue;
    ResultRow row;
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = rec[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

// Compares the raw line without unquoting, which suits the written form because no column name
// needs quotes. The names may be a subset or in another order: row_id,sex passes. A trailing comma
// leaves an empty last name, which is no column, so that line fails.
bool is_result_header(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
  const auto end = content.find_first_of("\r\n");
  const std::string_view line = content.substr(0, end);
  if (line.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const auto comma = line.find(',', start);
    const std::string_view name =
        line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!is_result_column(name)) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

Result<std::vector<ResultRow>> rows_for_rewrite(std::string_view content) {
  // remove_row and apply_row_update recognise a refusal by this code, so it must change together
  // with their tests.
  auto refuse = [](const std::string& why) { return Error{"data.csv " + why + "; it is left unchanged", EBADMSG}; };
  std::string_view body = content;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto records = parse_records(body);
  std::vector<ResultRow> rows;
  if (records.empty()) return rows;
  // The test for no records has to come first: is_result_header answers false for an empty line,
  // which would turn an empty table into an error.
  if (!is_result_header(body)) return refuse("has a header that is not the result table's columns");
  const auto& header = records.front();
  for (std::size_t r = 1; r < records.size(); ++r) {
    const auto& rec = records[r];
    if (rec.size() != header.size()) {
      return refuse("has a record of " + std::to_string(rec.size()) + " fields where the header has " +
                    std::to_string(header.size()));
    }
    if (!all_valid_utf8(rec)) return refuse("has a record that is not valid UTF-8");
    ResultRow row;
    for (std::size_t i = 0; i < header.size(); ++i) row[header[i]] = rec[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<ResultRow>> read_project_rows_for_rewrite(const fs::path& projects_dir,
                                                             std::string_view project_id) {
  auto content = read_encrypted(data_csv_path(projects_dir, project_id));
  if (!content.ok()) {
    // Only a missing file may count as an empty table. If other read errors did too, the caller
    // would write back a table without the rows it failed to read.
    if (content.error().code == ENOENT) return std::vector<ResultRow>{};
    return content.error();
  }
  auto rows = rows_for_rewrite(*content);
  if (!rows.ok()) return Error{"project " + std::string(project_id) + ": " + rows.message(), rows.error().code};
  return rows;
}

fs::path data_csv_path(const fs::path& projects_dir, std::string_view project_id) {
  return projects_dir / fs::path(std::string(project_id)) / "data.csv";
}

std::vector<ResultRow> read_project_rows(const fs::path& projects_dir, std::string_view project_id) {
  auto content = read_encrypted(data_csv_path(projects_dir, project_id));
  if (!content.ok()) return {};
  return rows_from_csv(*content);
}

Status write_project_rows(const fs::path& projects_dir, std::string_view project_id,
                          const std::vector<ResultRow>& rows) {
  return write_encrypted(data_csv_path(projects_dir, project_id), rows_to_csv(rows));
}

// The loop also runs with start equal to the size, where it sees the empty piece after a final bar
// and drops it. "a.jpg| b.jpg||" gives a.jpg and b.jpg; an empty value gives no names.
std::vector<std::string> split_source_files(std::string_view value) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    std::string piece = text::trim(value.substr(start, bar - start));
    if (!piece.empty()) names.push_back(std::move(piece));
    start = bar + 1;
  }
  return names;
}

std::optional<std::vector<std::string>> remove_row(const fs::path& projects_dir, std::string_view project_id,
                                                   std::string_view row_id) {
  auto guard = project_lock(projects_dir, project_id);
  auto table = read_project_rows_for_rewrite(projects_dir, project_id);
  if (!table.ok()) {
    // A table that cannot be read back whole is never rewritten: that would drop what it holds.
    if (table.error().code == EBADMSG)
      log_warn("row %s not removed: %s", text::sanitize_utf8(row_id).c_str(), table.message().c_str());
    return std::nullopt;
  }
  auto& rows = *table;
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ResultRow& row) {
    auto id = row.find("row_id");
    return id != row.end() && id->second == row_id;
  });
  if (it == rows.end()) return std::nullopt;
  std::vector<std::string> photos;
  // Taken before the erase, which invalidates the iterator. The names are handed out only once the
  // rewrite has succeeded, so delete_result_files does not remove the photos of a row that is
  // still stored.
  if (auto sf = it->find("source_files"); sf != it->end()) photos = split_source_files(sf->second);
  rows.erase(it);
  if (!write_project_rows(projects_dir, project_id, rows).ok()) return std::nullopt;
  return photos;
}

Result<bool> apply_row_update(const fs::path& projects_dir, std::string_view project_id, std::string_view row_id,
                              const std::map<std::string, std::string>& updates) {
  auto guard = project_lock(projects_dir, project_id);
  auto table = read_project_rows_for_rewrite(projects_dir, project_id);
  if (!table.ok()) {
    // An unreadable table counts as empty (the row is not found); one that cannot be read back
    // whole is an error, and is never rewritten.
    if (table.error().code != EBADMSG) return false;
    return table.error();
  }
  auto& rows = *table;
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ResultRow& row) {
    auto id = row.find("row_id");
    return id != row.end() && id->second == row_id;
  });
  // The row is looked up before the updates are checked, so an unknown row answers false even when
  // the updates are invalid too.
  if (it == rows.end()) return false;
  for (const auto& entry : updates) {
    if (!is_result_column(entry.first)) {
      const std::string& key = entry.first;
      // Sanitised after the cut, since 64 bytes can end inside a character: with three-byte
      // characters, 21 fit whole and one stray byte remains.
      return Error{"沒有這個欄位：" + text::sanitize_utf8(key.substr(0, 64)) + (key.size() > 64 ? "…" : "")};
    }
  }
  // Sending back the same row_id is accepted, so a caller may submit a whole row.
  if (auto changed = updates.find("row_id"); changed != updates.end() && changed->second != row_id) {
    return Error{"row_id is not editable"};
  }
  if (auto sources = updates.find("source_files"); sources != updates.end()) {
    for (const auto& name : split_source_files(sources->second)) {
      if (!is_stored_photo_name(name)) return Error{"source_files may name only stored photos"};
    }
  }
  // Reached only when all entries have passed, so an update is applied whole or not at all. A
  // column missing from the stored header is added to the row here.
  for (const auto& [key, value] : updates) (*it)[key] = value;
  if (auto written = write_project_rows(projects_dir, project_id, rows); !written.ok()) return written.error();
  return true;
}

}  // namespace vxr_core::project
