/*
 * Reads printed values straight from the recognised text lines of a passport page. One function
 * tests whether the lines name the Republic of China; the other makes a single pass over the
 * lines, gathers candidates and writes a field once the whole page has been seen. Both upper-case
 * a line before splitting it into words, because the words and month names they compare with are
 * capitals. No state outlives a call.
 */
#include "engine/rules/printed_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <string_view>

#include "text/ascii.h"
#include "text/id_numbers.h"
#include "text/unicode.h"

namespace vxr_core::engine::rules {

namespace {

constexpr std::array<std::string_view, 12> MONTHS = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The words of a line: maximal runs of characters other than white space, ":" and "/".
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == ':' || c == '/') {
      // The clear that follows gives the moved-from string a known empty value before it is filled
      // again.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Counting stops at `max`, so callers pass one more than the longest run they accept: a result
// equal to `max` means the run is too long.
std::size_t digit_run(std::string_view s, std::size_t at, std::size_t max) {
  std::size_t n = 0;
  while (at + n < s.size() && n < max && text::is_ascii_digit(s[at + n])) ++n;
  return n;
}

std::size_t skip_spaces(std::string_view s, std::size_t at) {
  while (at < s.size() && s[at] == ' ') ++at;
  return at;
}

// Every "dd MMM yyyy" date of an upper-cased line as "YYYY.MM.DD" (spaces between the parts
// optional, a one-digit day allowed).
void collect_dates(std::string_view line, std::set<std::string>& dates) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    // Only the first digit of a run may start a date; otherwise "112 JAN 2030" would be read from
    // its second digit as 12 January.
    if (!text::is_ascii_digit(line[i]) || (i > 0 && text::is_ascii_digit(line[i - 1]))) continue;
    const std::size_t day_len = digit_run(line, i, 3);
    if (day_len < 1 || day_len > 2) continue;
    const int day = std::stoi(std::string(line.substr(i, day_len)));
    std::size_t at = skip_spaces(line, i + day_len);
    if (at + 3 > line.size()) continue;
    const auto month = std::find(MONTHS.begin(), MONTHS.end(), line.substr(at, 3));
    if (month == MONTHS.end()) continue;
    at = skip_spaces(line, at + 3);
    // Exactly four digits must follow the month. For "5JAN2030" the day is 5, the month index 0
    // becomes 01, and "2030.01.05" is stored.
    if (digit_run(line, at, 5) != 4) continue;
    if (day < 1 || day > 31) continue;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s.%02d.%02d", std::string(line.substr(at, 4)).c_str(),
                  static_cast<int>(month - MONTHS.begin()) + 1, day);
    dates.insert(buf);
  }
}

}  // namespace

bool is_taiwan_passport_page(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find("中華民國") != std::string::npos || line.find("中华民国") != std::string::npos) return true;
    const std::string upper = text::ascii_upper(line);
    if (upper.find("REPUBLIC OF CHINA") != std::string::npos || upper.find("TAIWAN") != std::string::npos) return true;
    // TWN must be a whole word, so a longer word that merely contains these letters does not
    // count.
    for (const std::string& word : words_of(upper))
      if (word == "TWN") return true;
  }
  return false;
}

std::map<std::string, std::string> printed_passport_fields(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> fields;
  // A set, so the same number printed twice still counts as one.
  std::set<std::string> numbers;
  std::optional<std::string> id_number;
  std::set<std::string> dates;  // YYYY.MM.DD sorts by date
  std::optional<std::string> sex;
  for (const std::string& line : lines) {
    const std::string upper = text::ascii_upper(text::trim(line));
    for (const std::string& word : words_of(upper)) {
      if (text::is_nine_digits(word)) numbers.insert(word);
      if (!id_number && text::is_taiwan_id(word)) id_number = word;
    }
    collect_dates(upper, dates);
    if (!sex && (upper == "M" || upper == "F")) sex = upper == "M" ? "男" : "女";
  }
  if (numbers.size() == 1) fields[PRINTED_PASSPORT_NUMBER] = *numbers.begin();
  if (id_number) fields[PRINTED_ID_NUMBER] = *id_number;
  // A lone date could be either birth or expiry, so neither is written. With three or more, those
  // between the earliest and the latest are dropped.
  if (dates.size() >= 2) {
    fields[PRINTED_DATE_OF_BIRTH] = *dates.begin();
    fields[PRINTED_EXPIRY_DATE] = *dates.rbegin();
  }
  if (sex) fields[PRINTED_SEX] = *sex;
  return fields;
}

}  // namespace vxr_core::engine::rules
