// Date normalisation: the date forms found on documents and typed by operators, turned into
// eight ASCII digits (year, month, day) so that dates can be compared and stored alike.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vxr_core::text {

struct MonthAbbreviation {
  std::string_view name;    // upper-case English abbreviation
  std::string_view number;  // two-digit month number
};

// The English month abbreviations, tried in this order.
inline constexpr std::array<MonthAbbreviation, 12> MONTH_ABBREVIATIONS = {{
    {"JAN", "01"},
    {"FEB", "02"},
    {"MAR", "03"},
    {"APR", "04"},
    {"MAY", "05"},
    {"JUN", "06"},
    {"JUL", "07"},
    {"AUG", "08"},
    {"SEP", "09"},
    {"OCT", "10"},
    {"NOV", "11"},
    {"DEC", "12"},
}};

// `s` without any date separator: space, "-", "/" and ".". Pure.
std::string strip_date_separators(std::string_view s);

// A date text as eight ASCII digits, or nothing. After trimming (White_Space), full upper-casing
// and removing separators, accepts in this order: day + month abbreviation + year of 4 digits
// (>= 1900) or 2 digits (birth century rule), day 0..31 in any month; six digits YYMMDD with a
// real month and day (February 29 always allowed; birth century rule); eight digits, returned
// unchanged. `text` should be valid UTF-8 (invalid bytes count as U+FFFD). Pure apart from the
// current local year for two-digit years; thread-safe.
std::optional<std::string> normalize_date_text(std::string_view text);

// `normalize_date_text(text)` when it yields a date, otherwise the text trimmed, upper-cased and
// without date separators. Never fails; thread-safe.
std::string normalize_date_or_compact(std::string_view text);

}  // namespace vxr_core::text
