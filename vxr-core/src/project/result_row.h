// One person's row of a project's result table: a flat map from column name to text value.
#pragma once

#include <array>
#include <map>
#include <string>

namespace vxr_core::project {

using ResultRow = std::map<std::string, std::string>;

// The columns of data.csv, in order.
inline constexpr std::array<const char*, 25> RESULT_COLUMNS = {"row_id",
                                                               "chinese_name",
                                                               "english_name",
                                                               "sex",
                                                               "date_of_birth",
                                                               "id_number",
                                                               "passport_number",
                                                               "passport_issue_date",
                                                               "passport_expiry_date",
                                                               "place_of_birth",
                                                               "nationality",
                                                               "taibaozheng_number",
                                                               "taibaozheng_valid_from",
                                                               "taibaozheng_valid_until",
                                                               "taibaozheng_issue_count",
                                                               "taibaozheng_issuing_place",
                                                               "mrz_validated",
                                                               "mrz_raw",
                                                               "passport_source",
                                                               "taibaozheng_source",
                                                               "source_files",
                                                               "name_review",
                                                               "field_review",
                                                               "doc_type_review",
                                                               "field_corrected"};

}  // namespace vxr_core::project
