// Whether TD3 line 1 can be right. Line 1 carries no check digit, so a misread letter in it passes
// every check of the zone; what a line that was read rightly must show is its issuing state on
// ICAO's list and a name field of the TD3 shape. A line that shows neither cannot vouch for the
// name it holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vxr_core::mrz {

// Positions of line 1: the issuing state [2, 5) and the name field [5, 44).
inline constexpr std::size_t LINE1_STATE_START = 2;
inline constexpr std::size_t LINE1_NAMES_START = 5;

// The issuing state of line 1, positions 2 to 4 with the fillers after the code removed ("D<<"
// gives "D"); empty when the line is shorter. Pure.
std::string_view line1_issuing_state(std::string_view line1);

// True when `names` (line 1 from position 5) has the TD3 shape: capital letters and "<" only,
// starting with a letter; one "<" between the parts of a name and at most one "<<", between
// surname and given names; once the filler has started, only "<" to the end. A name that fills
// the whole field (truncated) ends in a letter and is valid. Pure.
bool name_field_has_td3_shape(std::string_view names);

// Line 1 put back in place when the recogniser lost the filler after its document code
// ("PTWNCHOU<<…") or the code itself ("<TWNCHOU<<…"): an issuing state on ICAO's list found one
// position early, followed by a letter, in a line whose own positions 2 to 4 hold no listed state,
// moves back to positions 2 to 4 ("P<TWNCHOU<<…"), so the names are cut where they start. A line
// that grows past 44 characters loses a closing filler. Any other line is answered as it is. Pure.
std::string line1_realigned(std::string_view line1);

// The letter a digit of a zone name stands for: the recogniser reads O, I, Z, S, G and B of the
// OCR-B zone font as 0, 1, 2, 5, 6 and 8. Any other digit (or character) is '?', a letter it could
// not read. Pure.
char letter_for_digit(char digit);

// True when line 1 (44 characters) names an issuing state on ICAO's list (`is_issuing_state`)
// and its name field has the TD3 shape. Pure; thread-safe.
bool line1_can_be_right(std::string_view line1);

}  // namespace vxr_core::mrz
