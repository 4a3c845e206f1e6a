/*
 * Tests the values of one row against required columns, dates, sex and number forms, and turns the
 * failures into a flag or a list of column names. failing_columns collects the failures for one
 * kind of document in a set; normalize_row_fields reduces that set to the field_review flag, while
 * columns_in_doubt and shown_fields_in_doubt put it in a fixed order, the latter after joining the
 * kinds stored_row_kinds finds. check_document_type works apart from the set and expects
 * mrz_validated to be settled already.
 */
#include "recognition/field_review.h"

#include <ctime>
#include <optional>
#include <set>

#include "mrz/century.h"
#include "project/result_row.h"
#include "text/dates.h"
#include "text/id_numbers.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

namespace {

using vxr_core::text::normalize_date_or_compact;
using vxr_core::text::normalize_date_text;

// Must keep the same length as PERMIT_REQUIRED: failing_columns picks one of the two with a
// conditional expression, which needs both arrays to be of one type.
constexpr std::array<const char*, 5> PASSPORT_REQUIRED = {"english_name", "date_of_birth", "id_number",
                                                          "passport_number", "passport_expiry_date"};
constexpr std::array<const char*, 5> PERMIT_REQUIRED = {"chinese_name", "english_name", "date_of_birth",
                                                        "taibaozheng_number", "taibaozheng_valid_until"};
// Checked whatever the kind, so an unreadable permit date also fails the passport check of a row
// that holds both documents.
constexpr std::array<const char*, 5> DATE_COLUMNS = {"date_of_birth", "passport_issue_date", "passport_expiry_date",
                                                     "taibaozheng_valid_from", "taibaozheng_valid_until"};

unsigned two_digits(const std::string& s, std::size_t at) {
  return static_cast<unsigned>((s[at] - '0') * 10 + (s[at + 1] - '0'));
}

// The length test comes first because two_digits reads up to index 7 unchecked. The year is not
// judged: 20230230 fails for its day, 00010101 passes.
bool plausible_date(const std::string& digits) {
  if (!is_ascii_digits(digits, 8)) return false;
  return vxr_core::mrz::is_valid_month_day(two_digits(digits, 4), two_digits(digits, 6));
}

std::optional<std::string> date_of(const RowMap& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end()) return std::nullopt;
  return normalize_date_text(it->second);
}

// Adds the columns of the dates that are out of order: a birth date after today or after the end
// date is laid on the birth date (and the end date); a comparison with the start date, which the
// workspace does not show, on the start date alone.
void add_dates_out_of_order(const RowMap& row, RowKind kind, const std::string& today, std::set<std::string>& bad) {
  const char* start = kind == RowKind::Passport ? "passport_issue_date" : "taibaozheng_valid_from";
  const char* end = kind == RowKind::Passport ? "passport_expiry_date" : "taibaozheng_valid_until";
  const auto b = date_of(row, "date_of_birth");
  const auto s = date_of(row, start);
  const auto e = date_of(row, end);
  // Text comparison orders dates in time as long as both are eight digits: 19991231 sorts before
  // 20000101. A missing date is never out of order, and equal dates pass.
  auto after = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
    return x && y && *x > *y;
  };
  if (after(b, std::optional<std::string>(today))) bad.insert("date_of_birth");
  if (after(s, e) || after(b, s)) bad.insert(start);
  if (after(b, e)) {
    bad.insert("date_of_birth");
    bad.insert(end);
  }
}

std::set<std::string> failing_columns(const RowMap& row, RowKind kind, const std::string& today) {
  std::set<std::string> bad;
  for (const char* column : kind == RowKind::Passport ? PASSPORT_REQUIRED : PERMIT_REQUIRED)
    if (row_blank(row, column)) bad.insert(column);
  for (const char* column : DATE_COLUMNS) {
    if (row_blank(row, column)) continue;
    const auto digits = date_of(row, column);
    if (!digits || !plausible_date(*digits)) bad.insert(column);
  }
  add_dates_out_of_order(row, kind, today, bad);
  if (auto it = row.find("sex"); it != row.end()) {
    const std::string sex = vxr_core::text::to_upper(vxr_core::text::sanitize_utf8(trim_text(it->second)));
    if (!(sex.empty() || sex == "男" || sex == "女" || sex == "F" || sex == "M" || sex == "X")) bad.insert("sex");
  }
  if (kind == RowKind::Passport) {
    auto pn = row.find("passport_number");
    auto id = row.find("id_number");
    if (pn != row.end() && id != row.end()) {
      const std::string key = normalize_date_or_compact(pn->second);
      // Two blank numbers would compare equal, so an empty key is left to the required-column
      // check.
      if (!key.empty() && key == normalize_date_or_compact(id->second)) {
        bad.insert("passport_number");
        bad.insert("id_number");
      }
    }
    const std::string id_number = row_trimmed(row, "id_number");
    // The check digit is tested only on the Taiwan form, so another kind of ID number passes here.
    if (vxr_core::text::is_taiwan_id_format(id_number) && !vxr_core::text::taiwan_id_checksum_ok(id_number))
      bad.insert("id_number");
  } else {
    auto it = row.find("taibaozheng_number");
    if (it == row.end() || !is_ascii_digits(trim_text(it->second), 8)) bad.insert("taibaozheng_number");
  }
  return bad;
}

// `columns` in the order of the result table's columns.
std::vector<std::string> in_table_order(const std::set<std::string>& columns) {
  std::vector<std::string> ordered;
  // The set iterates alphabetically, so walking RESULT_COLUMNS gives the table order; a failing
  // column missing from that list would be dropped here.
  for (const char* column : vxr_core::project::RESULT_COLUMNS)
    if (columns.count(column)) ordered.emplace_back(column);
  return ordered;
}

}  // namespace

std::string local_date_digits() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::vector<std::string> columns_in_doubt(const RowMap& row, RowKind kind, const std::string& today) {
  return in_table_order(failing_columns(row, kind, today));
}

std::vector<RowKind> stored_row_kinds(const RowMap& row) {
  bool passport = !row_blank(row, "passport_source");
  bool permit = !row_blank(row, "taibaozheng_source");
  // The number columns are consulted only when neither source is filled: a row with a passport
  // source and a permit number counts as a passport alone.
  if (!passport && !permit) {
    passport =
        !row_blank(row, "passport_number") || !row_blank(row, "passport_expiry_date") || !row_blank(row, "mrz_raw");
    permit = !row_blank(row, "taibaozheng_number") || !row_blank(row, "taibaozheng_valid_until");
  }
  std::vector<RowKind> kinds;
  if (passport || !permit) kinds.push_back(RowKind::Passport);
  if (permit) kinds.push_back(RowKind::Taibaozheng);
  return kinds;
}

std::vector<std::string> shown_fields_in_doubt(const RowMap& row, const std::string& today) {
  std::set<std::string> bad;
  for (RowKind kind : stored_row_kinds(row)) bad.merge(failing_columns(row, kind, today));
  std::vector<std::string> shown;
  // The result can be empty although field_review is set: an issue date 20300101 after an expiry
  // date 20250101 fails only passport_issue_date, which SHOWN_FIELDS lacks.
  for (const char* column : SHOWN_FIELDS)
    if (bad.count(column)) shown.emplace_back(column);
  return shown;
}

// Removes the flag whoever set it, so a caller with reasons of its own must add the flag after
// this call, as map_passport does for values no zone confirmed.
void normalize_row_fields(RowMap& row, RowKind kind, const std::string& today) {
  if (row.empty() || !failing_columns(row, kind, today).empty())
    row_insert(row, "field_review", "1");
  else
    row_remove(row, "field_review");
}

void normalize_row_fields(RowMap& row, RowKind kind) { normalize_row_fields(row, kind, local_date_digits()); }

void check_document_type(RowMap& row, RowKind kind) {
  if (kind == RowKind::Taibaozheng) {
    if (row.empty()) return;
    auto it = row.find("taibaozheng_number");
    if (it == row.end()) return;
    const std::string t = trim_text(it->second);
    // A blank number contradicts nothing, and a number of some other form, such as seven digits,
    // is left to the field check.
    if (t.empty() || is_ascii_digits(t, 8)) return;
    if (is_ascii_digits(t, 9) || vxr_core::text::is_taiwan_id_format(t)) row_insert(row, "doc_type_review", "1");
    return;
  }
  const std::string validated = row_value(row, "mrz_validated");
  if (validated == "true" || validated == "manual") return;
  if (is_ascii_digits(row_trimmed(row, "passport_number"), 9)) return;
  if (vxr_core::text::is_taiwan_id_format(row_trimmed(row, "id_number"))) return;
  row_insert(row, "doc_type_review", "1");
}

}  // namespace zelvor_app::recognition
