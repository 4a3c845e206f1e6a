// The printed fields of a Taiwan passport data page, for a page whose machine-readable zone was
// not read: the passport number, the ID number, the dates of birth and expiry and the sex as the
// page prints them. The zone stays the source whenever there is one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vxr_core::engine::rules {

// Engine keys of the printed values, which the mapping moves into the row's blank columns.
inline constexpr const char* PRINTED_PASSPORT_NUMBER = "printed_passport_number";
inline constexpr const char* PRINTED_ID_NUMBER = "printed_id_number";
inline constexpr const char* PRINTED_DATE_OF_BIRTH = "printed_date_of_birth";
inline constexpr const char* PRINTED_EXPIRY_DATE = "printed_expiry_date";
inline constexpr const char* PRINTED_SEX = "printed_sex";

// True when a line names the Republic of China: a word "TWN" (the country code), "REPUBLIC OF
// CHINA" or "TAIWAN" in any letter case, or 中華民國 / 中华民国. Pure.
bool is_taiwan_passport_page(const std::vector<std::string>& lines);

// The printed values of a Taiwan passport page, by the keys above; each only when the page
// leaves no doubt: the number from the one nine-digit word of the page (none when two differ),
// the ID number from the first word of the Taiwan ID form whose check digit holds, birth as the
// earliest and expiry as the latest "dd MMM yyyy" date (at least two different ones; English
// month abbreviations, "YYYY.MM.DD" out), the sex from a line that is a lone "M" or "F"
// ("男" / "女" out). Pure.
std::map<std::string, std::string> printed_passport_fields(const std::vector<std::string>& lines);

}  // namespace vxr_core::engine::rules
