// The recognition routines behind the row-check hooks of result editing (`update_result`) and the
// result view (`get_results`): MRZ re-parse, number repair, MRZ agreement and name matching.
#pragma once

#include "recognition/row_checks.h"

namespace zelvor_app::recognition {

// The hooks filled with this module's routines: `parse_row_mrz` (the record travels in
// `RowMrz::record` as an `MrzRecord`), `fix_swapped_numbers`, `mrz_matches_row`,
// `match_chinese_english_names` and `english_name_conflicts_with_zone`. Pure values; thread-safe.
RowChecks recognition_row_checks();

// Installs `recognition_row_checks()` for the store's commands. Called once by the setup step
// before commands are served; calling it again is harmless. Thread-safe.
void install_recognition_row_checks();

}  // namespace zelvor_app::recognition
