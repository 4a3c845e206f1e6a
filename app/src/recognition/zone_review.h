// Passport rows whose zone cannot vouch for them: a page whose zone was not read takes its
// printed values instead, and a zone whose check digits pass over misread fillers. Both leave
// the row asking for a review.
#pragma once

#include "recognition/row_map.h"

namespace zelvor_app::recognition {

// Moves the printed values of a page without a zone (the engine keys `printed_*` of the passport
// rules) into the row's blank columns: passport number, ID number, date of birth, expiry date,
// sex. A column that holds a value keeps it. The printed keys are removed in every case. Answers
// true when a value was taken.
bool take_printed_values(RowMap& row);

// True when the row's zone validated (`mrz_validated` "true") and its `mrz_raw` has filler runs
// holding the characters a "<" is misread as (`vxr_core::mrz::has_suspect_fillers`). Reads only.
bool validated_zone_has_suspect_fillers(const RowMap& row);

}  // namespace zelvor_app::recognition
