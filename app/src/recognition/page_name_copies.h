// The English name against the page's printed lines. A data page prints the surname and the
// given names in its visual zone; a printed word one or two letters away from a word of the name,
// with no printed word equal to it, means that one of the two readings changed letters.
#pragma once

#include <string_view>

namespace zelvor_app::recognition {

// Words of the name shorter than this are not compared: a short word is one or two letters away
// from too many printed words (labels, month names, country codes).
inline constexpr std::size_t NEAR_COPY_MIN_LETTERS = 4;
// Words of this length or more may be two letters away (substituted, dropped or added); shorter
// ones one letter substituted.
inline constexpr std::size_t NEAR_COPY_TWO_LETTERS_FROM = 6;

// True when `page_lines` (the page's printed lines, any separators) hold a near-copy of a word of
// `english_name` (letter words, ASCII letters upper-cased, at least NEAR_COPY_MIN_LETTERS long)
// and no exact copy of that word. Near: the same length with one letter substituted; from
// NEAR_COPY_TWO_LETTERS_FROM letters on, an edit distance of one or two. Pure.
bool page_holds_near_copy_of_name(std::string_view english_name, std::string_view page_lines);

}  // namespace zelvor_app::recognition
