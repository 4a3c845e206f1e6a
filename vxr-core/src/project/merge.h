// Merging a recognised row into a project's result table: the row of the same person (same
// normalised English name, date of birth and sex) is completed, any other row is appended.
#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "project/result_row.h"

namespace vxr_core::project {

// (english_name, date_of_birth, sex), each normalised: the name trimmed, upper-cased, with ".",
// "," and "-" as spaces and single spaces between words; the date as eight digits when it is a
// date, else trimmed and upper-cased; the sex "M"/"F" for the known forms, else upper-cased.
std::tuple<std::string, std::string, std::string> person_key(const ResultRow& row);

// A new row identifier: the first 8 characters of a random version 4 UUID.
using RowIdSource = std::function<std::string()>;
std::string random_row_id();

// Rank of an mrz_validated value: "true" 3 > "manual" 2 > "false" 1 > anything else 0.
int mrz_validated_rank(const std::string& value);

// The Chinese name of a travel permit in the forms a passport prints it, and whether a form was
// a guess.
struct PermitNameForm {
  std::string text;
  bool doubtful = false;
};

// How the merge settles the Chinese name when a person's passport and permit meet. Both members
// may be empty: the permit's name is then taken as it is, and no check runs.
struct ChineseNameMerge {
  // The permit's Chinese name converted to the forms of the passport.
  std::function<PermitNameForm(const std::string& permit_name)> permit_name_form;
  // The Chinese-English name check: sets name_review "1" on the row when its names contradict
  // each other (it may remove the key otherwise; the merge keeps only a "1").
  std::function<void(ResultRow& row)> check_names;
};

// Fills the first row of the same person with the new row's values (empty columns only, except
// that a passport reading's Chinese name replaces; source_files gathers names joined with "|"),
// or appends the new row with a fresh row_id when it has none. The zone's verdict never goes
// down: a new mrz_validated of a higher rank replaces the row's together with the values it
// vouches for (mrz_raw and the new row's non-empty passport_number, date_of_birth,
// passport_expiry_date, id_number and sex); one of equal or lower rank changes none of them.
// When a passport and a permit of the person meet (in either order) and the passport's Chinese
// name is a proper subsequence of the permit's (converted by `names`), the recogniser dropped a
// character of the passport's name: the row takes the permit's fuller name, name_review "1" when
// its conversion was doubtful or `names.check_names` finds it contradicting the English name.
// When no row has the new row's person key, but a row of the same date of birth and sex shares
// its passport number, ID number or Chinese name (in the forms `names.permit_name_form` gives;
// no number differing) and exactly one of the two has name_review "1", the two are photos of one
// person that disagree on the name: the row is completed as above (without taking a fuller
// Chinese name: the two agree), but its English name and name_review are those of the unflagged
// photo, and `names.check_names` may flag the merged row again.
void merge_record(std::vector<ResultRow>& rows, ResultRow new_row, const RowIdSource& new_row_id = random_row_id,
                  const ChineseNameMerge& names = {});

}  // namespace vxr_core::project
