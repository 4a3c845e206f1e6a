// Operations on the row map of a result row shared by the mapping, the MRZ cross-check, the name
// matching and the result-editing commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "project/result_row.h"

namespace zelvor_app::recognition {

using RowMap = vxr_core::project::ResultRow;

// Sets `key` to `value`, replacing any earlier value, and returns the earlier value.
// Not thread-safe on the same row; never fails.
std::optional<std::string> row_insert(RowMap& row, const std::string& key, std::string value);

// Removes `key` and returns its value (nothing when it was absent). Never fails.
std::optional<std::string> row_remove(RowMap& row, const std::string& key);

// The value of `key`, or the empty text when the row lacks it.
std::string row_value(const RowMap& row, const std::string& key);

// True when `key` is missing, empty or white space only (Unicode White_Space).
bool row_blank(const RowMap& row, const std::string& key);

// The value of `key` with white space removed at both ends ("" when absent). Invalid UTF-8 is
// trimmed of ASCII white space only.
std::string row_trimmed(const RowMap& row, const std::string& key);

// `s` with Unicode white space removed at both ends; tolerates invalid UTF-8 (only ASCII white
// space is trimmed then).
std::string trim_text(std::string_view s);

// True when `s` is exactly `n` ASCII digits.
bool is_ascii_digits(std::string_view s, std::size_t n);

}  // namespace zelvor_app::recognition
