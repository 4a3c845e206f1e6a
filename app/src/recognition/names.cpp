#include "recognition/names.h"

#include <algorithm>
#include <optional>
#include <set>

#include "recognition/pinyin.h"
#include "recognition/romanisation.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

namespace {

constexpr char kCandidateSeparator = '\x1F';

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

}  // namespace

bool is_han_char(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2A6DF);
}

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

void reconcile_visible_english_name(RowMap& row) {
  const auto v = row_remove(row, "english_name_visible");
  if (!v) return;
  const std::string e = row_value(row, "english_name");
  if (trim_text(e).empty()) {
    row_insert(row, "english_name", *v);
  } else if (trim_text(*v).empty()) {
    return;
  } else if (english_name_key(*v) == english_name_key(e)) {
    row_insert(row, "english_name", *v);
  }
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
    std::size_t end = c->find(kCandidateSeparator, start);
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

void match_chinese_english_names(RowMap& row) {
  const std::string C = row_value(row, "chinese_name");
  const std::string E = row_value(row, "english_name");
  const auto H = han_chars(C);
  const std::size_t n = H.size();
  const std::size_t w = ascii_letter_tokens(E).size();
  auto flag = [&row] { row_insert(row, "name_review", "1"); };

  if (n > 0 && n < w) return flag();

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

  // Given-name test: consonant classes of the syllables against those of the readings.
  if (!S.empty() && H.size() >= S.size() && !G.empty() && H.size() - S.size() == G.size()) {
    for (std::size_t j = 0; j < G.size(); ++j) {
      const auto t = consonant_class(G[j]);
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
