// Passport romanisation of Chinese characters: the fixed family-name spellings, and the spellings a
// passport may use for a character derived from its pinyin readings (Hanyu Pinyin and the older
// Wade-Giles forms), plus the consonant class by which romanised syllables are compared.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor_app::recognition {

// One row of PASSPORT_INITIALS: a pinyin initial and the passport initials written for it, in order.
struct PassportInitial {
  std::string_view pinyin;
  std::array<std::string_view, 2> passport;  // unused slots are empty views
  std::size_t count;
};
// Keyed by pinyin initial; the last row, the empty initial ("none"), gives the empty passport initial.
extern const std::array<PassportInitial, 22> PASSPORT_INITIALS;

// One row of PASSPORT_FINALS: a pinyin final (with "ü") and the finals added for it, in order.
// The final "i" depends on the initial and has no row: after zh, ch, sh, r it adds "ih"; after z, c, s
// it adds "u", "ih"; otherwise nothing.
struct PassportFinal {
  std::string_view pinyin;
  std::array<std::string_view, 3> added;
  std::size_t count;
};
extern const std::array<PassportFinal, 12> PASSPORT_FINALS;

// One row of SURNAME_SPELLINGS: a family-name character and its passport spellings, in order.
struct SurnameSpelling {
  char32_t character;
  std::array<std::string_view, 6> spellings;
  std::size_t count;
};
extern const std::array<SurnameSpelling, 80> SURNAME_SPELLINGS;

// The SURNAME_SPELLINGS row holding `c` (capital letters), or nothing for any other character.
// Pure, thread-safe.
std::optional<std::vector<std::string>> surname_passport_spelling(char32_t c);

// Every spelling a passport may use for `c`, built from its pinyin readings: for each reading the
// reading itself, then the passport initials combined with the final and its added finals (and
// each final ending in "e" once more with "h"), and for a reading starting with y or w its
// Wade-Giles forms (yan YEN, yong YUNG, you YU, yi I and YIH, ye YEH, yue YUEH, yu YUH); capitals
// ("a"-"z" only, "ü" stays), each once.
// Nothing when `c` has no readings. Pure, thread-safe.
std::optional<std::vector<std::string>> pinyin_to_passport_spelling(char32_t c);

// The consonant class of a romanised syllable: 'P' (B, P), 'S' (C J Q R S X Z, and the starts HS SH
// CH TS ZH), 'T' (D, T), 'K' (G, K), or the letter itself for F H L M N W; nothing for vowels, Y,
// V, other characters and the empty text. Case-insensitive, surrounding white space ignored.
std::optional<char> consonant_class(std::string_view syllable);

}  // namespace zelvor_app::recognition
