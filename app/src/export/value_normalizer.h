// The display form of one stored field value in the exports: dates as YYYY/MM/DD and sex as M or
// F, whatever form the result table holds them in.
#pragma once

#include <string>
#include <string_view>

namespace zelvor_app::exports {

// The display text of `value` stored under the result-row column `key`.
//  - key "sex": trimmed, upper-cased; M/MALE/男 give "M", F/FEMALE/女 give "F".
//  - a key containing "date", "expiry", "issue" or "valid": a day-month-name-year text, eight
//    digits or a year-first text with "-", "." or "/" becomes "YYYY/MM/DD"; anything else comes
//    back unchanged (untrimmed).
//  - any other key: unchanged.
// Pure and thread-safe; never fails. Invalid UTF-8 bytes are read as U+FFFD by the trimming of
// the sex rule.
std::string normalize_field_value(std::string_view key, std::string_view value);

}  // namespace zelvor_app::exports
