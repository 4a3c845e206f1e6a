/*
 * Builds the CSV text in one pass: title, blank line, headers, then the rows. Number columns pass
 * through prepare_field before csv_quote, and that order keeps them to a single added apostrophe.
 */
#include "export/export_csv.h"

#include "export/export_columns.h"

namespace zelvor_app::exports {

namespace {

// Keeps a passport or permit number as text in a spreadsheet (leading zeros included).
std::string prepare_field(std::string_view key, std::string value) {
  // 0123 becomes '0123. Empty values stay empty, and a value already starting with an apostrophe
  // gets no second one.
  if (!value.empty() && (key == "passport_number" || key == "taibaozheng_number") && value.front() != '\'')
    return "'" + value;
  return value;
}

}  // namespace

std::string csv_quote(std::string_view text) {
  std::string out = "\"";
  // Only the first character decides: -5 becomes "'-5", while 1-5 is left without an apostrophe.
  if (!text.empty() && (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@'))
    out += '\'';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string build_export_csv(const std::vector<vxr_core::project::ResultRow>& rows, std::string_view title_line) {
  std::string out = "\xEF\xBB\xBF";
  out += csv_quote(title_line);
  out += "\n\n";
  const auto headers = export_headers();
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i) out += ',';
    out += csv_quote(headers[i]);
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    // The line feed goes before each row, which is why none follows the last one.
    out += '\n';
    out += std::to_string(r + 1);
    const auto values = export_field_values(row);
    for (std::size_t i = 0; i < EXPORT_COLUMNS.size(); ++i) {
      out += ',';
      out += csv_quote(prepare_field(EXPORT_COLUMNS[i].key, values[i]));
    }
    out += ',';
    out += csv_quote(mrz_mark(row_value(row, "mrz_validated")));
  }
  return out;
}

}  // namespace zelvor_app::exports
