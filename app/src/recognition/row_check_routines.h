// The recognition routines behind the row-check hooks of result editing (`update_result`) and the
// result view (`get_results`): MRZ re-parse, number repair, MRZ agreement and name matching.
#pragma once

#include "project/merge.h"
#include "recognition/row_checks.h"

namespace zelvor_app::recognition {

// The hooks filled with this module's routines: `parse_row_mrz` (the record travels in
// `RowMrz::record` as an `MrzRecord`), `fix_swapped_numbers`, `mrz_matches_row`,
// `match_chinese_english_names`, `english_name_conflicts_with_zone`, `english_name_unconfirmed`
// (the Chinese name does not confirm the English one: `chinese_name_confirms_english`),
// `chinese_name_form_doubtful` (`has_doubtful_traditional_form` of the Chinese name) and
// `shown_fields_in_doubt` (with today's local date). Pure values;
// thread-safe.
RowChecks recognition_row_checks();

// The merge's Chinese-name rules: a permit's name converted to the traditional forms of a Taiwan
// passport (`to_taiwan_traditional`), and `match_chinese_english_names` as the name check. Pure
// values; thread-safe.
vxr_core::project::ChineseNameMerge chinese_name_merge();

// Installs `recognition_row_checks()` for the store's commands. Called once by the setup step
// before commands are served; calling it again is harmless. Thread-safe.
void install_recognition_row_checks();

}  // namespace zelvor_app::recognition
