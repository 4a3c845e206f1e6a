#include "results/result_rows.h"

#include <algorithm>

#include "project/project_lock.h"
#include "project/result_table.h"

namespace zelvor_app::results {

namespace core = vxr_core::project;

RowUpdates complete_row_updates(const ResultRow& found, RowUpdates updates, const recognition::RowChecks& checks) {
  ResultRow edited = found;
  for (const auto& [key, value] : updates) edited[key] = value;

  auto stored = found.find("mrz_validated");
  const bool recheckable = stored != found.end() && (stored->second == "false" || stored->second == "manual");
  const bool passport_key_edited = updates.count("passport_number") || updates.count("passport_expiry_date") ||
                                   updates.count("date_of_birth") || updates.count("id_number");
  if (recheckable && passport_key_edited && edited.count("mrz_raw")) {
    auto mrz = checks.parse_row_mrz(edited["mrz_raw"]);
    updates["mrz_validated"] = (mrz && checks.mrz_matches_row(edited, *mrz)) ? "manual" : "false";
  }

  checks.match_chinese_english_names(edited);
  // The flag of an English name that disagrees with its zone, or that nothing in the row
  // confirms, stays until the English name is edited, and that of a Chinese character form that
  // was a guess until the Chinese name is.
  auto stored_review = found.find("name_review");
  if (stored_review != found.end() && stored_review->second == "1" &&
      ((!updates.count("english_name") &&
        (checks.english_name_conflicts_with_zone(edited) || checks.english_name_unconfirmed(edited))) ||
       (!updates.count("chinese_name") && checks.chinese_name_form_doubtful(edited)))) {
    edited["name_review"] = "1";
  }
  auto review = edited.find("name_review");
  updates["name_review"] = review == edited.end() ? std::string() : review->second;

  // A field review is settled by correcting the fields it is about, whatever the edit touched.
  auto stored_fields = found.find("field_review");
  if (stored_fields != found.end() && stored_fields->second == "1") {
    if (const auto doubt = checks.shown_fields_in_doubt(edited)) updates["field_review"] = doubt->empty() ? "" : "1";
  }
  return updates;
}

vxr_core::Result<bool> update_result_row(const std::filesystem::path& projects_dir, const std::string& project_id,
                                         const std::string& row_id, RowUpdates updates,
                                         const recognition::RowChecks& checks) {
  auto guard = core::project_lock(projects_dir, project_id);
  const auto rows = core::read_project_rows(projects_dir, project_id);
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ResultRow& row) {
    auto id = row.find("row_id");
    return id != row.end() && id->second == row_id;
  });
  if (it != rows.end()) updates = complete_row_updates(*it, std::move(updates), checks);
  auto applied = core::apply_row_update(projects_dir, project_id, row_id, updates);
  if (!applied.ok()) return vxr_core::Error{"failed to update result row: " + applied.message()};
  return *applied;
}

ResultRow result_view_row(ResultRow row, const recognition::RowChecks& checks) {
  auto raw = row.find("mrz_raw");
  if (raw != row.end()) {
    if (auto mrz = checks.parse_row_mrz(raw->second)) checks.fix_swapped_numbers(row, *mrz);
  }
  // A stored "false" is shown as stored, even when the row's values agree with a zone that
  // failed its checks: values copied from such a zone agree with it trivially, and agreement the
  // operator confirms is stored as "manual" by update_result.
  auto stored_review = row.find("name_review");
  const bool flagged = stored_review != row.end() && stored_review->second == "1";
  checks.match_chinese_english_names(row);
  auto review = row.find("name_review");
  const bool names_contradict = review != row.end() && review->second == "1";
  // A stored flag whose reason still stands in the names survives the re-check: the English
  // name against its zone, an English name that nothing in the row confirms (the flag may have
  // come from the page's printed lines, which the row does not keep), or a Chinese character
  // whose form was chosen. The page is told which field is in doubt.
  const bool english_conflicts = checks.english_name_conflicts_with_zone(row);
  const bool english_unconfirmed = flagged && checks.english_name_unconfirmed(row);
  const bool form_doubtful = flagged && checks.chinese_name_form_doubtful(row);
  if ((flagged && english_conflicts) || english_unconfirmed || form_doubtful) row["name_review"] = "1";
  if (english_conflicts && row["name_review"] == "1") {
    row[NAME_REVIEW_FIELD] = "english_name";
  } else if (form_doubtful && !names_contradict) {
    row[NAME_REVIEW_FIELD] = "chinese_name";
  } else if (english_unconfirmed && !names_contradict) {
    row[NAME_REVIEW_FIELD] = "english_name";
  }
  auto field_review = row.find("field_review");
  if (field_review != row.end() && field_review->second == "1") {
    const auto doubt = checks.shown_fields_in_doubt(row);
    if (doubt && !doubt->empty()) {
      std::string joined;
      for (const auto& column : *doubt) joined += (joined.empty() ? "" : "|") + column;
      row[FIELD_REVIEW_FIELDS] = joined;
    }
  }
  return row;
}

std::vector<ResultRow> result_view(const std::filesystem::path& projects_dir, const std::string& project_id,
                                   const recognition::RowChecks& checks) {
  auto rows = core::read_project_rows(projects_dir, project_id);
  for (auto& row : rows) row = result_view_row(std::move(row), checks);
  return rows;
}

}  // namespace zelvor_app::results
