#include "recognition/names.h"

#include <algorithm>
#include <optional>
#include <set>

#include "mrz/line1.h"
#include "recognition/mrz.h"
#include "recognition/pinyin.h"
#include "recognition/romanisation.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

namespace {

constexpr char CANDIDATE_SEPARATOR = '\x1F';

std::vector<char32_t> han_chars(std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : vxr_core::text::to_u32(text))
    if (is_han_char(c)) out.push_back(c);
  return out;
}

bool contains(const std::optional<std::vector<std::string>>& list, const std::string& s) {
  return list && std::find(list->begin(), list->end(), s) != list->end();
}

// Letter words of the parts before and after the first "," of an English name; nothing when the
// name holds no ",".
struct SplitName {
  std::vector<std::string> surname;
  std::vector<std::string> given;
};
std::optional<SplitName> split_english_name(std::string_view e) {
  const std::size_t comma = e.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return SplitName{ascii_letter_tokens(e.substr(0, comma)), ascii_letter_tokens(e.substr(comma + 1))};
}

// The letters of a name for comparing readings: ASCII letters upper-cased, a digit as the letter
// it is misread for (`letter_for_digit`), everything else dropped.
std::string comparison_letters(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'a' && c <= 'z')
      out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if (c >= 'A' && c <= 'Z')
      out.push_back(c);
    else if (c >= '0' && c <= '9')
      out.push_back(vxr_core::mrz::letter_for_digit(c));
  }
  return out;
}

// The surname part of an English name: the text before its first ",", the whole text without one.
std::string_view surname_part(std::string_view name) { return name.substr(0, name.find(',')); }

// Two letter texts of the same length that agree at every position ('?' agreeing with any letter);
// two empty texts do not agree.
bool same_letters(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && a[i] != '?' && b[i] != '?') return false;
  return true;
}

// Length of the longest common subsequence of two letter texts, '?' matching any letter. The
// texts are names (a few dozen letters), so the quadratic table is small.
std::size_t common_letters(const std::string& a, const std::string& b) {
  std::vector<std::size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (char x : a) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const char y = b[j - 1];
      cur[j] = (x == y || x == '?' || y == '?') ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

std::vector<std::string> ascii_letter_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (char ch : text) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) {
      word.push_back(ch >= 'a' ? static_cast<char>(ch - 'a' + 'A') : ch);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string english_name_key(std::string_view text) {
  const std::string upper = vxr_core::text::to_upper(vxr_core::text::sanitize_utf8(text));
  std::u32string key;
  bool pending_space = false;
  for (char32_t c : vxr_core::text::to_u32(upper)) {
    if (c == U',' || c == U'-' || c == U'.' || vxr_core::text::is_white_space(c)) {
      pending_space = !key.empty();
      continue;
    }
    if (pending_space) key.push_back(U' ');
    pending_space = false;
    key.push_back(c);
  }
  return vxr_core::text::to_utf8(key);
}

ZoneNameReading compare_zone_name(std::string_view zone_name, std::string_view other_name) {
  if (english_name_key(zone_name) == english_name_key(other_name)) return ZoneNameReading::Same;
  const std::string zone = comparison_letters(zone_name);
  const std::string other = comparison_letters(other_name);
  if (zone.empty() || other.empty()) return ZoneNameReading::Unrelated;
  const std::size_t common = common_letters(zone, other);
  // All of the zone's letters are the other's, in order: letters were lost, not changed. Enough
  // of them must be there, or the surnames must agree, so that a long line of other text that
  // happens to hold a short name's letters is not taken for the name.
  const bool surnames_agree =
      same_letters(comparison_letters(surname_part(zone_name)), comparison_letters(surname_part(other_name)));
  if (common == zone.size() && (2 * zone.size() >= other.size() || surnames_agree)) return ZoneNameReading::Degraded;
  if (2 * common >= std::max(zone.size(), other.size())) return ZoneNameReading::Different;
  return ZoneNameReading::Unrelated;
}

bool zone_letters_explained(std::string_view zone_name, std::string_view other_name) {
  const std::string zone = comparison_letters(zone_name);
  return common_letters(zone, comparison_letters(other_name)) == zone.size();
}

namespace {

// The zone record of the row's `mrz_raw`, when it parses.
std::optional<MrzRecord> row_zone(const RowMap& row) {
  const auto raw = row.find("mrz_raw");
  if (raw == row.end()) return std::nullopt;
  return parse_row_mrz(raw->second);
}

// A Taiwan passport's zone: line 2 gives the nationality TWN, or line 1 the issuing state TWN.
bool taiwan_zone(const RowMap& row, const MrzRecord& zone) {
  return zone.nationality == "TWN" || zone_line1_issued_by_taiwan(row_value(row, "mrz_raw"));
}

}  // namespace

void reconcile_visible_english_name(RowMap& row) {
  const auto v = row_remove(row, "english_name_visible");
  if (!v) return;
  const std::string e = row_value(row, "english_name");
  if (trim_text(e).empty()) {
    row_insert(row, "english_name", *v);
  } else if (trim_text(*v).empty()) {
    return;
  } else if (const auto zone = row_zone(row); zone && zone_name_untrusted(*zone) && taiwan_zone(row, *zone)) {
    // A Taiwan data page prints the name as its only comma line: it wins over a line 1 that
    // cannot vouch for its name, whatever that line still holds.
    row_insert(row, "english_name", *v);
  } else if (compare_zone_name(e, *v) != ZoneNameReading::Unrelated) {
    row_insert(row, "english_name", *v);
  }
}

bool english_name_doubtful(const RowMap& row, bool printed_name_agrees) {
  const std::string e = row_trimmed(row, "english_name");
  if (e.empty()) return false;
  if (std::any_of(e.begin(), e.end(), [](char c) { return c >= '0' && c <= '9'; })) return true;
  const auto record = row_zone(row);
  if (!record) return false;
  const std::string zone = zone_english_name(*record);
  if (zone_name_untrusted(*record)) {
    // The zone's own name (its digits read as the letters they stand for) with nothing that
    // agrees with it, or a name that leaves letters of the zone unexplained.
    const bool zone_name_kept = !printed_name_agrees && same_letters(comparison_letters(zone), comparison_letters(e));
    return zone_name_kept || !zone_letters_explained(zone, e);
  }
  return compare_zone_name(zone, e) == ZoneNameReading::Different;
}

bool english_name_conflicts_with_zone(const RowMap& row) { return english_name_doubtful(row, false); }

bool letters_for_digits_in_name(RowMap& row) {
  const auto it = row.find("english_name");
  if (it == row.end()) return false;
  bool any = false;
  for (char& c : it->second) {
    if (c < '0' || c > '9') continue;
    any = true;
    if (const char letter = vxr_core::mrz::letter_for_digit(c); letter != '?') c = letter;
  }
  return any;
}

bool taiwan_name_row(const RowMap& row) {
  if (!row_blank(row, "taibaozheng_source") || !row_blank(row, "taibaozheng_number")) return true;
  const auto raw = row.find("mrz_raw");
  if (raw == row.end()) return false;
  if (zone_line1_issued_by_taiwan(raw->second)) return true;
  const auto record = parse_row_mrz(raw->second);
  return record && record->nationality == "TWN";
}

bool chinese_name_confirms_english(const RowMap& row) {
  const auto H = han_chars(row_value(row, "chinese_name"));
  const auto name = split_english_name(row_value(row, "english_name"));
  if (!name || name->surname.empty() || H.size() != name->surname.size() + name->given.size()) return false;
  for (std::size_t i = 0; i < name->surname.size(); ++i) {
    const auto listed = surname_passport_spelling(H[i]);
    if (!contains(listed ? listed : pinyin_to_passport_spelling(H[i]), name->surname[i])) return false;
  }
  for (std::size_t j = 0; j < name->given.size(); ++j)
    if (!contains(pinyin_to_passport_spelling(H[name->surname.size() + j]), name->given[j])) return false;
  return true;
}

void pick_chinese_name_candidate(RowMap& row) {
  const auto c = row_remove(row, "chinese_name_candidates");
  if (!c) return;
  const auto name = split_english_name(row_value(row, "english_name"));
  if (!name || name->surname.empty()) return;
  const auto& S = name->surname;
  const auto& G = name->given;

  std::optional<std::string> best;
  std::size_t best_score = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = c->find(CANDIDATE_SEPARATOR, start);
    const bool last = end == std::string::npos;
    if (last) end = c->size();
    const std::string candidate = c->substr(start, end - start);
    const auto H = han_chars(candidate);
    if (H.size() == S.size() + G.size()) {
      std::size_t score = 0;
      for (std::size_t i = 0; i < S.size(); ++i)
        if (contains(surname_passport_spelling(H[i]), S[i])) ++score;
      for (std::size_t j = 0; j < G.size(); ++j)
        if (contains(pinyin_to_passport_spelling(H[S.size() + j]), G[j])) ++score;
      if (score >= 1 && score > best_score) {
        best = candidate;
        best_score = score;
      }
    }
    if (last) break;
    start = end + 1;
  }
  if (best) row_insert(row, "chinese_name", *best);
}

namespace {

// The passport spellings of a character: its surname spellings and those of its readings.
std::vector<std::string> passport_spellings(char32_t c) {
  std::vector<std::string> all;
  for (const auto& list : {surname_passport_spelling(c), pinyin_to_passport_spelling(c)})
    if (list) all.insert(all.end(), list->begin(), list->end());
  return all;
}

}  // namespace

bool surplus_characters_explained(const std::vector<char32_t>& chars, const std::vector<std::string>& words) {
  if (chars.size() <= words.size()) return true;
  std::vector<std::vector<std::string>> spellings;
  for (char32_t c : chars) {
    spellings.push_back(passport_spellings(c));
    if (spellings.back().empty()) return true;  // a character without spellings cannot be held against
  }
  std::size_t joined = 0;
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    bool spelled = false;
    for (const std::string& a : spellings[i])
      for (const std::string& b : spellings[i + 1])
        spelled = spelled || std::find(words.begin(), words.end(), a + b) != words.end();
    if (spelled) {
      ++joined;
      ++i;  // a character belongs to one word
    }
  }
  return joined >= chars.size() - words.size();
}

void match_chinese_english_names(RowMap& row) { match_chinese_english_names(row, taiwan_name_row(row)); }

void match_chinese_english_names(RowMap& row, bool taiwan_name) {
  const std::string C = row_value(row, "chinese_name");
  const std::string E = row_value(row, "english_name");
  const auto H = han_chars(C);
  const std::size_t n = H.size();
  const std::size_t w = ascii_letter_tokens(E).size();
  auto flag = [&row] { row_insert(row, "name_review", "1"); };

  if (n > 0 && n < w) return flag();
  if (n > w && w > 0 && !surplus_characters_explained(H, ascii_letter_tokens(E))) return flag();

  const auto name = split_english_name(E);
  if (!name) {
    row_remove(row, "name_review");
    return;
  }
  const auto& S = name->surname;
  const auto& G = name->given;

  // Surname test.
  if (!S.empty() && S.size() <= H.size()) {
    for (std::size_t i = 0; i < S.size(); ++i) {
      if (const auto spellings = surname_passport_spelling(H[i])) {
        if (!contains(spellings, S[i])) return flag();
        continue;
      }
      // Not a listed family name: the readings decide only when every given name agrees with its
      // character's pinyin spellings, i.e. the name is evidently written in those spellings.
      bool given_all_match = !G.empty() && S.size() < H.size() && H.size() - S.size() == G.size();
      for (std::size_t j = 0; given_all_match && j < G.size(); ++j)
        given_all_match = contains(pinyin_to_passport_spelling(H[S.size() + j]), G[j]);
      if (!given_all_match) continue;
      const auto own = pinyin_to_passport_spelling(H[i]);
      if (own && !contains(own, S[i])) return flag();
    }
  }

  // Given-name test: consonant classes of the syllables against those of the readings. A Taiwan
  // name's syllable that starts with a vowel, Y or W has no consonant to compare (or only the W of
  // every such reading), so it is held against the character's passport spellings themselves:
  // "U" is not a spelling of 宇, whose spellings are YU and its variants.
  if (!S.empty() && H.size() >= S.size() && !G.empty() && H.size() - S.size() == G.size()) {
    for (std::size_t j = 0; j < G.size(); ++j) {
      const auto t = consonant_class(G[j]);
      if (taiwan_name && (!t || *t == 'W')) {
        const auto spellings = pinyin_to_passport_spelling(H[S.size() + j]);
        if (spellings && !contains(spellings, G[j])) return flag();
      }
      if (!t) continue;
      std::set<char> classes;
      for (std::string_view r : pinyin_readings(H[S.size() + j]))
        if (const auto k = consonant_class(r)) classes.insert(*k);
      if (!classes.empty() && !classes.count(*t)) return flag();
    }
  }
  row_remove(row, "name_review");
}

}  // namespace zelvor_app::recognition
