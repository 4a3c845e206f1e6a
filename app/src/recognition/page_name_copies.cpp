/*
 * Looks for a word of the name that the page prints only in slightly altered form. Both texts
 * become upper-cased letter words; each long enough name word is searched for exactly, then tested
 * against the printed words. The first near copy ends the search.
 */
#include "recognition/page_name_copies.h"

#include <algorithm>
#include <string>
#include <vector>

#include "recognition/names.h"

namespace zelvor_app::recognition {

namespace {

// Indexes `b` by the length of `a`, so `near_copy` compares the sizes first.
std::size_t substituted_letters(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

// Edit distance of two words (a few letters each, so the table is small).
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

bool near_copy(const std::string& word, const std::string& printed) {
  // CHANG has five letters: CHENG is near, CHAN is not, its length being different.
  if (word.size() < NEAR_COPY_TWO_LETTERS_FROM)
    return printed.size() == word.size() && substituted_letters(word, printed) == 1;
  const std::size_t longer = std::max(word.size(), printed.size());
  const std::size_t shorter = std::min(word.size(), printed.size());
  // One edit changes the length by at most one, so a larger gap cannot be within two edits.
  if (longer - shorter > 2) return false;
  const std::size_t d = edit_distance(word, printed);
  return d >= 1 && d <= 2;
}

}  // namespace

bool page_holds_near_copy_of_name(std::string_view english_name, std::string_view page_lines) {
  const std::vector<std::string> printed = ascii_letter_tokens(page_lines);
  for (const std::string& word : ascii_letter_tokens(english_name)) {
    if (word.size() < NEAR_COPY_MIN_LETTERS) continue;
    // An exact copy settles this word, even with a near one beside it.
    if (std::find(printed.begin(), printed.end(), word) != printed.end()) continue;
    if (std::any_of(printed.begin(), printed.end(), [&](const std::string& p) { return near_copy(word, p); }))
      return true;
  }
  return false;
}

}  // namespace zelvor_app::recognition
