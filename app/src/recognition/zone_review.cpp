/*
 * Handles two cases in which a passport row needs a closer look because of its machine-readable
 * zone. One fills blank columns from values printed on the page and reports whether it used any;
 * the other re-examines the stored zone text of a validated row for suspect fillers and changes
 * nothing.
 */
#include "recognition/zone_review.h"

#include <string_view>
#include <utility>

#include "engine/rules/printed_page.h"
#include "mrz/fillers.h"

namespace zelvor_app::recognition {

namespace rules = vxr_core::engine::rules;

bool take_printed_values(RowMap& row) {
  const std::pair<const char*, const char*> moves[] = {
      {rules::PRINTED_PASSPORT_NUMBER, "passport_number"},
      {rules::PRINTED_ID_NUMBER, "id_number"},
      {rules::PRINTED_DATE_OF_BIRTH, "date_of_birth"},
      {rules::PRINTED_EXPIRY_DATE, "passport_expiry_date"},
      {rules::PRINTED_SEX, "sex"},
  };
  bool taken = false;
  for (const auto& [key, column] : moves) {
    // Removed before the tests below, so the printed key disappears even when its value is blank
    // or the column is already filled.
    const auto printed = row_remove(row, key);
    if (!printed || trim_text(*printed).empty() || !row_blank(row, column)) continue;
    // Stored as printed, outer white space included; trimming served only the blank test.
    row_insert(row, column, *printed);
    taken = true;
  }
  return taken;
}

bool validated_zone_has_suspect_fillers(const RowMap& row) {
  if (row_value(row, "mrz_validated") != "true") return false;
  const std::string raw = row_value(row, "mrz_raw");
  // The two zone lines are joined by a bar; "AB|CD" splits into "AB" and "CD". Without a bar there
  // are no two lines to compare, and the answer is false.
  const std::size_t bar = raw.find('|');
  if (bar == std::string::npos) return false;
  // The views passed on point into raw, which therefore has to stay alive until the call returns.
  const std::string_view view(raw);
  return vxr_core::mrz::has_suspect_fillers(view.substr(0, bar), view.substr(bar + 1));
}

}  // namespace zelvor_app::recognition
