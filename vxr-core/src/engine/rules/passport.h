// The passport field rules: the holder's Chinese name and its candidates, the English name as
// printed on the data page, and the two cleaned lines of the machine-readable zone. Every other
// passport field is read later from the MRZ pair.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/rules/line_cursor.h"

namespace vxr_core::engine::rules {

struct SignatureAnchor {
  std::string_view word;
  bool ascii_upper;  // sought in a copy of the line with ASCII letters upper-cased
};

// Words of the holder's-signature label; the Chinese name follows the last line holding one.
inline constexpr std::array<SignatureAnchor, 5> SIGNATURE_ANCHORS = {{
    {"持照", false},
    {"簽名", false},
    {"签名", false},
    {"SIGNATURE", true},
    {"BEARER", true},
}};

// Words of printed labels and headings: a line holding one is never a name. The heading 中華民國
// is often read with a simplified or variant character (中华民國, 中華民国), so its second half
// stands on its own as well: no personal name holds 民國 or 民国.
inline constexpr std::array<std::string_view, 23> PASSPORT_LABEL_WORDS = {
    "護照", "中華民國", "持照", "簽名", "签名", "國籍", "国籍", "外交", "管理", "機關", "机关", "出生",
    "效期", "發照",     "发照", "身分", "編號", "编号", "代碼", "代码", "型式", "民國", "民国"};

static_assert(no_empty_word(PASSPORT_LABEL_WORDS));

// Separator of the `chinese_name_candidates` value (U+001F, unit separator).
inline constexpr std::string_view CANDIDATE_SEPARATOR = "\x1f";

// True when `text`, trimmed (White_Space), is 2 to 4 code points, each from U+3400 to U+9FFF.
// Pure.
bool is_chinese_name_like(std::string_view text);

// Advances `cursor` to the next line after `anchor` (any line when there is none) that is
// Chinese-name-like and holds no PASSPORT_LABEL_WORDS entry; yields it trimmed, or nothing when
// the lines are exhausted.
std::optional<std::string> next_passport_name_line(LineCursor& cursor, std::optional<std::size_t> anchor);

// Every line that `next_passport_name_line` yields, in reading order.
std::vector<std::string> collect_passport_name_lines(const std::vector<std::string>& lines,
                                                     std::optional<std::size_t> anchor);

// Surname-comma-given form: the trimmed text split at its first "," or "."; both parts
// non-empty -> surname (right-trimmed), ", ", given names (left-trimmed); otherwise the trimmed
// text. Pure.
std::string format_english_name(std::string_view text);

// The line trimmed, fully upper-cased, then reduced to "A"-"Z", "0"-"9" and "<". Pure.
std::string clean_mrz_line(std::string_view line);

// Advances `cursor` and returns the cleaned form of the next line that looks like a zone line:
// its cleaned form has at least 30 characters and holds a "<" (a printed sentence or footer of
// that length is not a candidate); nothing when the lines are exhausted.
std::optional<std::string> find_mrz_line(LineCursor& cursor);

// "TWN" when a line without a "<" holds the letter word TWN (ASCII letters upper-cased; every
// other byte separates words), as the country-code line of a Taiwan passport's data page does;
// nothing otherwise. Pure.
std::optional<std::string> find_country_code_line(const std::vector<std::string>& lines);

// True when a cleaned zone-like line reads as line 1: "P" followed by a code on ICAO's list of
// issuing states, at positions 2 to 4 ("P<TWN", "PDTWN", "P<D<<") or, when the filler after the
// "P" or the "P" itself was lost, at positions 1 to 3 ("PTWN", "<TWN": `mrz::line1_realigned`).
// Such a line is never taken as line 2. Pure.
bool reads_as_zone_line1(std::string_view cleaned);

// Engine key of the page's printed lines in Latin letters (every line with an ASCII letter that is
// not a zone line and holds no "<"), ASCII letters upper-cased, joined with U+001F; the mapping
// compares the zone's name with them and removes the key.
inline constexpr const char* PAGE_LATIN_LINES = "page_latin_lines";

// Engine key of the Chinese names taken from lines that hold a character the recogniser saw but
// could not read (the lines `unread_lines` names), joined with U+001F: such a name lacks a
// character or holds a guess however whole it looks. The mapping flags a row whose Chinese name is
// one of them and removes the key.
inline constexpr const char* CHINESE_NAME_UNREAD = "chinese_name_unread";

// True when `position` is among `unread_lines`. Pure.
bool is_unread_line(const std::vector<std::size_t>& unread_lines, std::size_t position);

// Longest piece of zone line read as a line of its own that is joined to a short line 2.
inline constexpr std::size_t ZONE_FRAGMENT_MAX = 8;

// `line` as a piece of a zone line: trimmed, spaces removed, 1 to 8 characters that are all
// "A"-"Z", "0"-"9" or "<"; nothing otherwise. Pure.
std::optional<std::string> zone_fragment(std::string_view line);

// A cleaned line 2 shorter than 44 characters, under a line 1 that begins with "P" or "<" (the
// fillers put in when only line 2 was read): first `fragment` (the piece read just after line 2)
// is joined to it, then the line as it was; a candidate of 44 characters is taken when its five
// check digits hold, one of 41 to 43 when exactly one way of putting the missing fillers back
// into one filler run makes them hold. Answers the mended line 2, or nothing (the line stays as
// read; a line of 40 or fewer, such as a TD2 line, is never filled). Pure.
std::optional<std::string> mend_short_line2(std::string_view line1, std::string_view line2,
                                            const std::optional<std::string>& fragment);

// The passport rules over the recognised lines in reading order (the printed English name is
// tested and written with its ASCII letters upper-cased) (each trimmed and non-empty).
// May write `chinese_name`, `chinese_name_candidates`, `english_name_visible`,
// `country_code_visible` (`find_country_code_line`), `page_latin_lines` and `mrz_lines`;
// the type is Passport. Line 2 is the last zone-like line that does not read as line 1
// (`reads_as_zone_line1`), line 1 the zone-like line before it; a zone of which only line 1 was
// read (once or twice) gives line 1 and a line 2 of 44 fillers. Line 1 is put back in place when
// it lost its "P" or the filler after it (`mrz::line1_realigned`). A short line 2 is mended with
// `mend_short_line2`. A Taiwan passport
// page without a zone also gives its printed values (`printed_passport_fields`). The candidates
// read from `unread_lines` (positions of lines holding a character the recogniser could not read)
// are also listed under CHINESE_NAME_UNREAD. Never fails; pure; thread-safe.
EngineOutput apply_passport_rules(const std::vector<std::string>& lines,
                                  const std::vector<std::size_t>& unread_lines = {});

}  // namespace vxr_core::engine::rules
