// The MRZ of a result row: cleaning and parsing the two lines an engine delivers (tolerating a
// second line that came out short), reading single fields of line 2, the sex text, the repair of a
// passport number and an ID number read into each other's column, and the agreement test of a row
// with its MRZ. Parsing itself is the core library's TD3 parser (mrz/td3.h).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mrz/td3.h"
#include "recognition/row_map.h"

namespace zelvor_app::recognition {

using vxr_core::mrz::MrzRecord;

// Length of a TD3 MRZ line.
inline constexpr std::size_t MRZ_LINE_LENGTH = 44;

// The first `n` characters (Unicode scalar values; a stray invalid byte counts as one) of `text`,
// all of them when it is shorter. Pure.
std::string take_mrz_chars(std::string_view text, std::size_t n);

// Line 1 as stored: trimmed, every U+0020 removed, cut to 44 characters and filled with "<" to 44.
// Nothing else is changed (lower-case letters stay and make the pair unparsable). Pure.
std::string clean_mrz_line1(std::string_view text);

// Line 2 as stored: trimmed, every U+0020 removed, cut to 44 characters; not filled. Pure.
std::string clean_mrz_line2(std::string_view text);

// Parses a cleaned line pair. Line 1 must be 44 MRZ characters. A 44-character line 2 is parsed as
// it is (whatever the verdict); a line 2 of 28 to 43 MRZ characters is filled with "<" for the
// parse, and the record then keeps the unfilled line in `lines` and is never `valid`. Anything
// else gives nothing. Pure apart from the current local year; thread-safe.
std::optional<MrzRecord> parse_mrz_pair(std::string_view line1, std::string_view line2);

// Re-parses a row's stored `mrz_raw` ("line 1|line 2"): exactly two pieces around "|", each
// cleaned as its line, then `parse_mrz_pair`. Any other text gives nothing. Thread-safe.
std::optional<MrzRecord> parse_row_mrz(std::string_view mrz_raw);

// The characters [start, min(end, length)) of the second entry of `lines`, up to the first "<";
// nothing when there are fewer than two entries, `start` is not inside the line, a bound falls
// inside a UTF-8 character, or nothing is left. Pure.
std::optional<std::string> mrz_line2_field(std::span<const std::string> lines, std::size_t start, std::size_t end);

// The row's sex text for the MRZ sex letter: "F"/"f" -> "女", "M"/"m" -> "男"; nothing otherwise.
std::optional<std::string> mrz_sex_text(const MrzRecord& record);

// The MRZ document number as read from line 2 [0, 9) (the record's document number when that
// gives nothing) and the personal number from line 2 [28, 42) (else the record's).
std::optional<std::string> mrz_document_number(const MrzRecord& record);
std::optional<std::string> mrz_personal_number(const MrzRecord& record);

// Puts `passport_number` and `id_number` right when the MRZ shows them exchanged, or both holding
// one of the two MRZ numbers; writes the MRZ texts as read. Touches no other column; never fails.
void fix_swapped_numbers(RowMap& row, const MrzRecord& record);

// True when line 1 of the zone cannot vouch for the name it holds: line 1 carries no check digit,
// so a misread letter passes every check of the zone, and only a line that can be right
// (`vxr_core::mrz::line1_can_be_right`: an issuing state on ICAO's list, a name field of the TD3
// shape) is taken as a reading of the name. A Taiwan passport's zone (line 2 gives the nationality
// "TWN") must moreover start "P<TWN": letters of its line 1 lost to blanks shift the name field.
// Pure.
bool zone_name_untrusted(const MrzRecord& record);

// True when line 1 of a row's `mrz_raw` (the text before "|", parsed or not) names TWN as its
// issuing state: a Taiwan passport, even when line 2 was not read. Pure.
bool zone_line1_issued_by_taiwan(std::string_view mrz_raw);

// The zone's name as a row would hold it: surname, ", ", given names (the surname alone without
// given names), each trimmed of the "<" fillers the parser turned into spaces. Pure.
std::string zone_english_name(const MrzRecord& record);

// True exactly when passport number, birth date, expiry date and ID number of the row are all
// present, non-blank and equal to the MRZ's values under `normalize_date_or_compact`. Reads only.
bool mrz_matches_row(const RowMap& row, const MrzRecord& record);

}  // namespace zelvor_app::recognition
