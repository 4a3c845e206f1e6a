// Result editing and the result view: the derived columns (mrz_validated, name_review) that
// update_result re-decides on every edit, and the per-row re-checks of get_results.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "project/result_row.h"
#include "recognition/row_checks.h"

namespace zelvor_app::results {

using vxr_core::project::ResultRow;
using RowUpdates = std::map<std::string, std::string>;

// Key of the result view (never stored) that names the field a name review is about:
// "english_name" when the row is flagged and its English name is in doubt against its zone
// (whatever else flagged it), "chinese_name" when a
// Chinese character form was chosen, "english_name" when nothing in the row confirms the English
// name; absent when the Chinese and English names contradict each
// other (the Chinese name may miss characters) or no flag is shown.
inline constexpr const char* NAME_REVIEW_FIELD = "name_review_field";

// Key of the result view (never stored) that names the fields a field review asks the operator to
// correct, joined with "|" in the workspace's order: present when the row's field_review is "1"
// and one of its shown fields fails the field checks.
inline constexpr const char* FIELD_REVIEW_FIELDS = "field_review_fields";

// `updates` completed for the stored row `found`: when the stored mrz_validated is "false" or
// "manual", `updates` names one of passport_number, passport_expiry_date, date_of_birth,
// id_number, and the edited row holds mrz_raw, mrz_validated becomes "manual" (MRZ parses and
// matches) or "false"; name_review becomes what match_chinese_english_names leaves in the edited
// row ("" when it removed the key), except that a stored "1" stays while `updates` leaves the
// English name alone and it conflicts with the row's zone or nothing in the row confirms it, or
// leaves the Chinese name alone and it holds a doubtful character form. When the stored
// field_review is "1", the fields are checked again in the edited row: field_review becomes ""
// when none of the shown fields fails, else "1" (a flag the edit cannot settle, since the checks
// cannot tell, stays as stored or sent). Pure apart from the checks it calls.
RowUpdates complete_row_updates(const ResultRow& found, RowUpdates updates, const recognition::RowChecks& checks);

// update_result after the lock and id checks: under the project lock, finds the first row with
// `row_id`, completes `updates`, and applies them. Answers false when no row has the id (nothing
// written), true after the write, or "failed to update result row: <write error>".
vxr_core::Result<bool> update_result_row(const std::filesystem::path& projects_dir, const std::string& project_id,
                                         const std::string& row_id, RowUpdates updates,
                                         const recognition::RowChecks& checks);

// A stored row as get_results answers it (memory only): swapped numbers fixed back by a parsing
// MRZ; mrz_validated as stored; name review re-decided, except that a stored flag stays while the
// English name conflicts with the row's zone or nothing in the row confirms it, or the Chinese
// name holds a doubtful character form, with `NAME_REVIEW_FIELD` naming that field; a field
// review with `FIELD_REVIEW_FIELDS` naming the shown fields in doubt.
ResultRow result_view_row(ResultRow row, const recognition::RowChecks& checks);

// All rows of a project as get_results answers them, in table order.
std::vector<ResultRow> result_view(const std::filesystem::path& projects_dir, const std::string& project_id,
                                   const recognition::RowChecks& checks);

}  // namespace zelvor_app::results
