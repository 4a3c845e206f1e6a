/*
 * Adapts the module's MRZ, name and field routines to the std::function hooks that result editing,
 * the result view and the merge call. The parse hook wraps an MrzRecord in a RowMrz, and the
 * number-repair and agreement hooks unwrap it again through record_of, so the callers never see
 * the record type. The other hooks need only the row. Installing hands a freshly built set to the
 * shared store of hooks.
 */
#include "recognition/row_check_routines.h"

#include <any>

#include "recognition/field_review.h"
#include "recognition/mrz.h"
#include "recognition/names.h"
#include "recognition/traditional.h"

namespace zelvor_app::recognition {

namespace {

// The record of a RowMrz made by parse_row_mrz below; nothing for a RowMrz made elsewhere.
const MrzRecord* record_of(const RowMrz& mrz) { return std::any_cast<MrzRecord>(&mrz.record); }

}  // namespace

// The lambdas capture nothing, so the returned set can be copied and called from several threads
// without shared state of its own.
RowChecks recognition_row_checks() {
  RowChecks checks;
  checks.parse_row_mrz = [](const std::string& mrz_raw) -> std::optional<RowMrz> {
    auto record = parse_row_mrz(mrz_raw);
    if (!record) return std::nullopt;
    // Copied out before the record is moved into the any, so the flag never depends on a
    // moved-from record.
    const bool valid = record->valid;
    return RowMrz{valid, std::any(std::move(*record))};
  };
  checks.fix_swapped_numbers = [](ResultRow& row, const RowMrz& mrz) {
    // record_of gives null when the any holds another type or nothing; the row then stays as it
    // is.
    if (const MrzRecord* record = record_of(mrz)) fix_swapped_numbers(row, *record);
  };
  checks.mrz_matches_row = [](const ResultRow& row, const RowMrz& mrz) {
    const MrzRecord* record = record_of(mrz);
    // The null test comes first, so a foreign record counts as no agreement instead of being
    // dereferenced.
    return record != nullptr && mrz_matches_row(row, *record);
  };
  checks.match_chinese_english_names = [](ResultRow& row) { match_chinese_english_names(row); };
  checks.english_name_conflicts_with_zone = [](const ResultRow& row) { return english_name_conflicts_with_zone(row); };
  // Negated because the hook reports missing confirmation: true here keeps a stored review flag.
  checks.english_name_unconfirmed = [](const ResultRow& row) { return !chinese_name_confirms_english(row); };
  checks.chinese_name_form_doubtful = [](const ResultRow& row) {
    // Looked up with find so that a row without the column stays unchanged and counts as not
    // doubtful.
    const auto it = row.find("chinese_name");
    return it != row.end() && has_doubtful_traditional_form(it->second);
  };
  checks.shown_fields_in_doubt = [](const ResultRow& row) -> std::optional<std::vector<std::string>> {
    // The date is read at each call, not when the hooks are built, so a program left running past
    // midnight checks against the new day.
    return shown_fields_in_doubt(row, local_date_digits());
  };
  return checks;
}

vxr_core::project::ChineseNameMerge chinese_name_merge() {
  vxr_core::project::ChineseNameMerge names;
  names.permit_name_form = [](const std::string& permit_name) {
    auto converted = to_taiwan_traditional(permit_name);
    // The doubtful flag travels with the converted text, so the merge learns that a character's
    // form was a guess.
    return vxr_core::project::PermitNameForm{std::move(converted.text), converted.doubtful};
  };
  names.check_names = [](ResultRow& row) { match_chinese_english_names(row); };
  return names;
}

void install_recognition_row_checks() { install_row_checks(recognition_row_checks()); }

}  // namespace zelvor_app::recognition
