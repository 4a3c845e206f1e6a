// Traditional characters of Taiwan passport names. The recogniser lacks some traditional forms
// (吳, 蕭, 盧) and often outputs the simplified form of others (黄 for 黃), while a Taiwan passport
// never prints a simplified character. Names are converted character by character: phrase rules
// are wrong for names (范文 is no 範文, 余承翰 no 餘承翰).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvor_app::recognition {

// The forms a Taiwan passport may print for `c`, the usual form first (OpenCC's order, with the
// forms used in Taiwan); empty when `c` is printed as it is. The list may hold `c` itself (于:
// 於, 于). Pure; thread-safe.
std::vector<char32_t> traditional_forms(char32_t c);

struct TraditionalName {
  std::string text;  // the converted name
  bool doubtful;     // a character's form was a guess, or the read form is the less usual one
};

// Converts a Chinese name to the forms a Taiwan passport prints, character by character: a
// character with one form is replaced; with several forms, a read character that is not among
// them becomes the usual form (doubtful), one that is among them stays (doubtful when another form
// is the more usual one). Other characters are kept. Invalid UTF-8 is read with U+FFFD in place of
// bad bytes. Pure; thread-safe.
TraditionalName to_taiwan_traditional(std::string_view name);

// True when the name holds a character the conversion leaves behind as doubtful: the usual form
// chosen for a character of several forms (鍾 for 钟), or a character kept although another of
// its forms is the more usual (于 beside 於). Such a name keeps a review flag until it is edited.
// Pure.
bool has_doubtful_traditional_form(std::string_view name);

}  // namespace zelvor_app::recognition
