// Fillers of a TD3 zone read wrongly: a line 2 that lost fillers, and filler runs that hold the
// characters a "<" is misread as. Pure functions over cleaned zone lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vxr_core::mrz {

// Shortest and longest line 2 that `restore_missing_fillers` mends.
inline constexpr std::size_t SHORT_LINE2_MIN = 41;
inline constexpr std::size_t SHORT_LINE2_MAX = 43;

// A line 2 of 41 to 43 MRZ characters ("A"-"Z", "0"-"9", "<") that lost fillers: the missing
// count of "<" goes back into one of its filler runs, each run tried in turn. Answers the 44-
// character line when exactly one of these candidates passes all five check digits; nothing
// otherwise (none passes, several pass, or `line2` has another length or a foreign character).
std::optional<std::string> restore_missing_fillers(std::string_view line2);

// True when a filler run of the zone holds the characters a "<" is misread as, which check
// digits may let through (`<<<4402` read for `<<<<<<02`, `KK` for `<<`): in line 2's document
// number [0, 9) or personal number [28, 42), a digit or "K" after a "<" of the same field, or
// "KK" right before one; in line 1's names [5, 44), a digit or "K" after a run of three or more
// fillers (the names end there). Lines shorter than 44 are read as far as they go.
bool has_suspect_fillers(std::string_view line1, std::string_view line2);

}  // namespace vxr_core::mrz
