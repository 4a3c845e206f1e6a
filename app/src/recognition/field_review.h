// The review flags of a mapped row that depend on its fields: `field_review` (required columns,
// dates, sex and numbers) and `doc_type_review` (numbers that do not fit the document type).
// The row's values are only tested, never rewritten.
#pragma once

#include <string>

#include "recognition/row_map.h"

namespace zelvor_app::recognition {

// The kind of document a row was read as.
enum class RowKind { Passport, Taibaozheng };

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

// Sets `doc_type_review` = "1" when the row's numbers contradict `kind` (a travel permit whose number
// has 9 digits or the Taiwan ID form; a passport without a true/manual MRZ, a 9-digit passport number
// or a Taiwan-form ID number). Never removes the flag; never fails.
void check_document_type(RowMap& row, RowKind kind);

// Today's local date as eight digits, YYYYMMDD. Thread-safe.
std::string local_date_digits();

}  // namespace zelvor_app::recognition
