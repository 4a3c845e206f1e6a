// The review flags of a mapped row that depend on its fields: `field_review` (required columns,
// dates, sex and numbers) and `doc_type_review` (numbers that do not fit the document type).
// The row's values are only tested, never rewritten.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "recognition/row_map.h"

namespace zelvor_app::recognition {

// The kind of document a row was read as.
enum class RowKind { Passport, Taibaozheng };

// The nine fields the operator sees and edits in the workspace, in its order (that of the result
// table): a field check names only these.
inline constexpr std::array<const char*, 9> SHOWN_FIELDS = {
    "chinese_name",         "english_name",       "sex",
    "date_of_birth",        "id_number",          "passport_number",
    "passport_expiry_date", "taibaozheng_number", "taibaozheng_valid_until"};

// Sets `field_review` = "1" when the row is empty, a required column of `kind` is blank, a date is
// unreadable or impossible (month 1-12, day 1 to the month's length, February 29 always allowed),
// the dates are out of order (birth after today, start after end, birth after start or end), the
// sex is not one of "", 男, 女, F, M, X, or (passport) both number columns hold the same number or
// the ID number has the Taiwan form with a wrong check digit, or (travel permit) the permit number
// is not 8 digits; otherwise removes `field_review`. `today` is the local date as eight digits
// (YYYYMMDD). Never fails.
void normalize_row_fields(RowMap& row, RowKind kind, const std::string& today);
// The same with the machine's local calendar date as today.
void normalize_row_fields(RowMap& row, RowKind kind);

// The columns that fail the checks of `normalize_row_fields` for `kind`, in table order, each
// failure laid on the columns it is about: a blank required column, an unreadable or impossible
// date, the birth date after today (birth date), after the end date (both), a start date after
// the end date or before the birth date (the start date alone), the sex, both number columns
// holding one number (both), a Taiwan-form ID number with a wrong check digit (ID number), a
// permit number that is not 8 digits. An empty row fails with no column. Never fails.
std::vector<std::string> columns_in_doubt(const RowMap& row, RowKind kind, const std::string& today);

// The kinds of document a stored row was read from: those whose source column names a photo;
// without either (rows of older versions), a passport when it holds a passport number, expiry
// date or zone and a travel permit when it holds a permit number or end date; a passport when
// it holds neither. Reads only.
std::vector<RowKind> stored_row_kinds(const RowMap& row);

// The fields of `SHOWN_FIELDS` that fail the field checks of the kinds the stored row was read
// from (`columns_in_doubt`), in that order: the fields a field review asks the operator to
// correct. Columns the workspace does not show are left out, since the operator cannot correct
// them there. `today` as for `normalize_row_fields`. Never fails.
std::vector<std::string> shown_fields_in_doubt(const RowMap& row, const std::string& today);

// Sets `doc_type_review` = "1" when the row's numbers contradict `kind` (a travel permit whose number
// has 9 digits or the Taiwan ID form; a passport without a true/manual MRZ, a 9-digit passport number
// or a Taiwan-form ID number). Never removes the flag; never fails.
void check_document_type(RowMap& row, RowKind kind);

// Today's local date as eight digits, YYYYMMDD. Thread-safe.
std::string local_date_digits();

}  // namespace zelvor_app::recognition
