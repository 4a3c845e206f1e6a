// The MRZ re-check and name matching that result editing (update_result) and the result view
// (get_results) apply to stored rows. The recognition code installs its routines here at start
// (install_row_checks); until it does, the defaults change nothing: no MRZ parses, so a
// triggered re-check stores "false", name_review keeps its stored or sent value, and no name
// conflicts with its zone, lacks confirmation or holds a doubtful character form, and no field is
// known to be in doubt (a stored field_review stays as it is).
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "project/result_row.h"

namespace zelvor_app::recognition {

using vxr_core::project::ResultRow;

// A parsed MRZ of a row, as the recognition code hands it back to its own routines.
struct RowMrz {
  bool valid = false;  // all check digits hold and the dates are real calendar dates
  std::any record;     // the recognition code's own MRZ record, passed back untouched
};

struct RowChecks {
  // parse_row_mrz: the mrz_raw text "line1|line2" parsed, or none.
  std::function<std::optional<RowMrz>(const std::string& mrz_raw)> parse_row_mrz;
  // fix_swapped_numbers: swaps passport_number and id_number back when the MRZ shows them swapped.
  std::function<void(ResultRow& row, const RowMrz& mrz)> fix_swapped_numbers;
  // mrz_matches_row: passport number, birth date, expiry date and id number all agree.
  std::function<bool(const ResultRow& row, const RowMrz& mrz)> mrz_matches_row;
  // match_chinese_english_names: removes name_review when the names belong together, else
  // sets it to "1".
  std::function<void(ResultRow& row)> match_chinese_english_names;
  // english_name_conflicts_with_zone: the English name holds a digit or is a different reading
  // of the name in the row's MRZ; keeps a stored name_review "1" until the English name is edited.
  std::function<bool(const ResultRow& row)> english_name_conflicts_with_zone;
  // english_name_unconfirmed: nothing in the stored row agrees with its English name (the
  // Chinese name does not confirm it syllable by syllable); keeps a stored name_review "1", whose
  // reason may lie in readings the row does not keep (the page's printed lines), until the
  // English name is edited.
  std::function<bool(const ResultRow& row)> english_name_unconfirmed;
  // chinese_name_form_doubtful: the Chinese name holds a character whose traditional form was
  // chosen among several; keeps a stored name_review "1" until the Chinese name is edited.
  std::function<bool(const ResultRow& row)> chinese_name_form_doubtful;
  // shown_fields_in_doubt: the workspace's fields that fail the field checks of the kinds of
  // document the row was read from, in the workspace's order; none when nothing can tell.
  std::function<std::optional<std::vector<std::string>>(const ResultRow& row)> shown_fields_in_doubt;
};

// The no-op checks described above.
RowChecks default_row_checks();

// Installs the routines (missing members fall back to the defaults). Thread-safe; meant to be
// called once at start-up, before commands run.
void install_row_checks(RowChecks checks);

// The installed routines (a copy). Thread-safe.
RowChecks row_checks();

}  // namespace zelvor_app::recognition
