// Name matching of a result row: which Chinese-name candidate belongs to the English name, whether
// the printed English name replaces the mapped one, and whether the Chinese and English names can
// be the same person's (the review flag `name_review`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "recognition/row_map.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

// True for a Han character (`vxr_core::text::is_han_char`).
using vxr_core::text::is_han_char;

// The maximal runs of ASCII letters of `text`, in order, with "a"-"z" turned into capitals; every
// other byte (non-ASCII letters included) separates words. Pure.
std::vector<std::string> ascii_letter_tokens(std::string_view text);

// Comparison key of an English name: full Unicode upper-casing, ",", "-" and "." read as spaces,
// words separated by one space ("CHEN, TA-WEI" and "Chen Ta Wei" give "CHEN TA WEI"). Invalid UTF-8
// is read with U+FFFD in place of bad bytes. Pure.
std::string english_name_key(std::string_view text);

// How an English name read from the machine-readable zone stands to another reading of the name
// (the one printed on the page, or the row's). Letters are compared in order, ASCII letters
// upper-cased; a digit, which a zone name cannot hold, is read as the letter it is misread for
// (0 O, 1 I, 2 Z, 5 S, 6 G, 8 B), any other digit as a letter the recogniser could not read,
// which matches any letter; spaces, fillers and punctuation are ignored.
enum class ZoneNameReading {
  Same,       // the same `english_name_key`
  Degraded,   // the zone's letters are the other's letters with some missing or unreadable, in
              // order (letters dropped in a filler run, O and I read as 0 and 1), and at least
              // half of them are there or the surnames (before the first ",") agree
  Different,  // not degraded, but at least half of the longer reading's letters agree in order:
              // the same name read differently somewhere
  Unrelated,  // less in common (or a reading without letters): the other text is not this name,
              // such as a place of birth read as a comma line
};

// Compares a zone name with another reading of the name, as described above. Pure.
ZoneNameReading compare_zone_name(std::string_view zone_name, std::string_view other_name);

// True when every letter of the zone name is found, in order, in the other reading (letters and
// digits read as in `compare_zone_name`): the zone lost letters but changed none. A zone name
// without letters is explained by anything. Pure.
bool zone_letters_explained(std::string_view zone_name, std::string_view other_name);

// Removes `english_name_visible` from the row and settles `english_name` (the name read from the
// zone) against it. The printed name replaces a blank `english_name`, one with the same
// `english_name_key` (the printed punctuation wins), and one that is a degraded or different
// reading of it: zone line 1 has no check digit, and the recogniser reads the printed name far
// more reliably than the zone's long filler runs. An unrelated printed line leaves the zone name
// alone, unless the row's zone is a Taiwan passport's whose line 1 cannot vouch for its name
// (`zone_name_untrusted`): then the printed name wins (a Taiwan data page's comma line is its
// name; another state's may be a place). The review flag is decided by `english_name_doubtful`.
// Never fails.
void reconcile_visible_english_name(RowMap& row);

// True when the row's English name is in doubt against the machine-readable zone of its
// `mrz_raw` (when that parses): it holds a digit; or the zone's line 1 cannot vouch for its name
// (`zone_name_untrusted`) and the English name is the zone's own name (its digits read as
// letters) without a printed name that agrees with it (`printed_name_agrees` false), or the zone
// holds letters the English name does not explain (`zone_letters_explained`); or, with a line 1
// that can be right, the zone's name is a different reading of it (`ZoneNameReading::Different`).
// A blank English name is never in doubt. Reads only.
bool english_name_doubtful(const RowMap& row, bool printed_name_agrees);

// `english_name_doubtful(row, false)`: whether a stored review flag still has its reason in the
// English name, as result editing and the result view ask it. Reads only.
bool english_name_conflicts_with_zone(const RowMap& row);

// Writes the digits of the row's `english_name` as the letters the recogniser misreads them for
// (0 O, 1 I, 2 Z, 5 S, 6 G, 8 B; other digits stay): a name never holds digits. Answers true when
// the name held a digit, which leaves the name to be reviewed.
bool letters_for_digits_in_name(RowMap& row);

// True when the row is a Taiwan resident's: a travel permit (`taibaozheng_source` or
// `taibaozheng_number` set), or a zone in `mrz_raw` whose line 1 names TWN as issuing state or
// whose line 2 gives the nationality TWN. Reads only.
bool taiwan_name_row(const RowMap& row);

// True when the row's Chinese name confirms its English name "SURNAME, GIVEN NAMES" syllable by
// syllable: as many Han characters as words, each surname word among its character's surname
// spellings (its pinyin spellings for a character not in the table), each given-name word among
// its character's pinyin spellings. A second reading of the name that agrees; reads only.
bool chinese_name_confirms_english(const RowMap& row);

// Removes `chinese_name_candidates` (candidates joined with U+001F) from the row; when the English
// name is "SURNAME, GIVEN NAMES", the first candidate with the best positive score (surname table
// and pinyin spellings agreeing position by position) becomes `chinese_name`. Never fails.
void pick_chinese_name_candidate(RowMap& row);

// True when the Chinese name's characters `chars` that outnumber the English name's letter words
// `words` are accounted for: each surplus character is one of two neighbours that a word spells
// together (a compound surname, OUYANG for 歐陽, or given names written as one word, CHIAHAO for
// 家豪), or some character has no passport spellings to hold against. A character the recogniser
// read twice (張張家豪 for CHANG, CHIA-HAO) or a word the English name lost is not. Pure.
bool surplus_characters_explained(const std::vector<char32_t>& chars, const std::vector<std::string>& words);

// Re-decides `name_review`: sets "1" when the Chinese and English names definitely contradict each
// other (too few characters, more characters than words that no word spelling two of them
// explains (`surplus_characters_explained`), a surname spelling ruled out, a given-name consonant no reading has,
// and on a Taiwan name a given-name syllable starting with a vowel, Y or W that is none of its
// character's passport spellings), otherwise removes the key. Whether the name is a Taiwan name is
// `taiwan_name` or, without it, `taiwan_name_row`. Never fails; the row is changed in place only.
void match_chinese_english_names(RowMap& row);
void match_chinese_english_names(RowMap& row, bool taiwan_name);

}  // namespace zelvor_app::recognition
