// Name matching of a result row: which Chinese-name candidate belongs to the English name, whether
// the printed English name replaces the mapped one, and whether the Chinese and English names can
// be the same person's (the review flag `name_review`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "recognition/row_map.h"

namespace zelvor_app::recognition {

// True for a Han character: U+3400-4DBF, U+4E00-9FFF, U+F900-FAFF, U+20000-2A6DF.
bool is_han_char(char32_t c);

// The maximal runs of ASCII letters of `text`, in order, with "a"-"z" turned into capitals; every
// other byte (non-ASCII letters included) separates words. Pure.
std::vector<std::string> ascii_letter_tokens(std::string_view text);

// Comparison key of an English name: full Unicode upper-casing, ",", "-" and "." read as spaces,
// words separated by one space ("CHEN, TA-WEI" and "Chen Ta Wei" give "CHEN TA WEI"). Invalid UTF-8
// is read with U+FFFD in place of bad bytes. Pure.
std::string english_name_key(std::string_view text);

// Removes `english_name_visible` from the row; the printed name replaces a blank `english_name`,
// or one with the same `english_name_key` (the printed punctuation wins). Never fails.
void reconcile_visible_english_name(RowMap& row);

// Removes `chinese_name_candidates` (candidates joined with U+001F) from the row; when the English
// name is "SURNAME, GIVEN NAMES", the first candidate with the best positive score (surname table
// and pinyin spellings agreeing position by position) becomes `chinese_name`. Never fails.
void pick_chinese_name_candidate(RowMap& row);

// Re-decides `name_review`: sets "1" when the Chinese and English names definitely contradict each
// other (too few characters, a surname spelling ruled out, a given-name consonant no reading has),
// otherwise removes the key. Never fails; the row is changed in place only.
void match_chinese_english_names(RowMap& row);

}  // namespace zelvor_app::recognition
