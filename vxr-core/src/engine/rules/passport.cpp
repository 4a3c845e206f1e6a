#include "engine/rules/passport.h"

#include <algorithm>

#include "engine/rules/printed_page.h"
#include "mrz/fillers.h"
#include "mrz/issuing_states.h"
#include "mrz/line1.h"
#include "mrz/td3.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::engine::rules {

namespace {

constexpr std::size_t MRZ_CANDIDATE_MIN_LENGTH = 30;
constexpr std::size_t TD3_LINE_LENGTH = 44;

bool contains_any(std::string_view line, std::span<const std::string_view> words) {
  for (std::string_view w : words)
    if (line.find(w) != std::string_view::npos) return true;
  return false;
}

bool is_signature_line(std::string_view line) {
  const std::string upper = text::ascii_upper(line);
  for (const SignatureAnchor& a : SIGNATURE_ANCHORS) {
    std::string_view haystack = a.ascii_upper ? std::string_view(upper) : line;
    if (haystack.find(a.word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_english_name_char(char32_t c) {
  return text::is_ascii_upper(c) || c == U' ' || c == U',' || c == U'-' || c == U'.' || c == U'\u00B7';
}

// The English name as printed: at least 4 characters, a capital first, English-name characters
// only, at least 3 capitals and a comma.
bool is_printed_english_name(std::string_view trimmed) {
  const std::u32string cps = text::to_u32(trimmed);
  if (cps.size() < 4 || !text::is_ascii_upper(cps.front())) return false;
  std::size_t capitals = 0;
  bool comma = false;
  for (char32_t c : cps) {
    if (!is_english_name_char(c)) return false;
    if (text::is_ascii_upper(c)) ++capitals;
    if (c == U',') comma = true;
  }
  return capitals >= 3 && comma;
}

}  // namespace

bool reads_as_zone_line1(std::string_view cleaned) {
  const std::string line = mrz::line1_realigned(cleaned);
  return line.starts_with('P') && mrz::is_issuing_state(mrz::line1_issuing_state(line));
}

std::optional<std::string> zone_fragment(std::string_view line) {
  std::string compact;
  for (char c : text::trim(line))
    if (c != ' ') compact.push_back(c);
  if (compact.empty() || compact.size() > ZONE_FRAGMENT_MAX) return std::nullopt;
  for (char c : compact)
    if (!text::is_ascii_upper(c) && !text::is_ascii_digit(c) && c != '<') return std::nullopt;
  return compact;
}

std::optional<std::string> mend_short_line2(std::string_view line1, std::string_view line2,
                                            const std::optional<std::string>& fragment) {
  if (line2.size() >= TD3_LINE_LENGTH || !(line1.starts_with('P') || line1.starts_with('<'))) return std::nullopt;
  const auto mend = [](std::string_view candidate) -> std::optional<std::string> {
    if (candidate.size() == TD3_LINE_LENGTH && mrz::line2_check_digits_hold(candidate)) return std::string(candidate);
    return mrz::restore_missing_fillers(candidate);
  };
  if (fragment) {
    if (std::optional<std::string> joined = mend(std::string(line2) + *fragment)) return joined;
  }
  return mend(line2);
}

bool is_unread_line(const std::vector<std::size_t>& unread_lines, std::size_t position) {
  return std::find(unread_lines.begin(), unread_lines.end(), position) != unread_lines.end();
}

bool is_chinese_name_like(std::string_view text) {
  const std::u32string cps = text::to_u32(text::trim(text));
  if (cps.size() < 2 || cps.size() > 4) return false;
  for (char32_t c : cps)
    if (c < 0x3400 || c > 0x9FFF) return false;
  return true;
}

std::optional<std::string> next_passport_name_line(LineCursor& cursor, std::optional<std::size_t> anchor) {
  while (std::optional<std::size_t> pos = cursor.advance()) {
    if (anchor && *pos <= *anchor) continue;
    std::string trimmed = text::trim(cursor.lines[*pos]);
    if (is_chinese_name_like(trimmed) && !contains_any(trimmed, PASSPORT_LABEL_WORDS)) return trimmed;
  }
  return std::nullopt;
}

namespace {

// A Chinese-name candidate and the position of the line it was read from.
struct NameLine {
  std::string text;
  std::size_t position;
};

// Every line that `next_passport_name_line` yields, with its position, in reading order.
std::vector<NameLine> name_lines_after(const std::vector<std::string>& lines, std::optional<std::size_t> anchor) {
  std::vector<NameLine> out;
  LineCursor cursor{lines};
  while (std::optional<std::string> name = next_passport_name_line(cursor, anchor))
    out.push_back({*std::move(name), cursor.next - 1});
  return out;
}

}  // namespace

std::vector<std::string> collect_passport_name_lines(const std::vector<std::string>& lines,
                                                     std::optional<std::size_t> anchor) {
  std::vector<std::string> out;
  for (NameLine& name : name_lines_after(lines, anchor)) out.push_back(std::move(name.text));
  return out;
}

std::string format_english_name(std::string_view text) {
  const std::string trimmed = text::trim(text);
  const std::size_t split = trimmed.find_first_of(",.");
  if (split == std::string::npos) return trimmed;
  const std::string surname = text::trim(std::string_view(trimmed).substr(0, split));
  const std::string given = text::trim(std::string_view(trimmed).substr(split + 1));
  // The outer ends are already trimmed, so trimming each part only removes the white space
  // next to the separator.
  if (surname.empty() || given.empty()) return trimmed;
  return surname + ", " + given;
}

std::string clean_mrz_line(std::string_view line) {
  const std::string upper = text::to_upper(text::trim(line));
  std::string out;
  out.reserve(upper.size());
  for (char c : upper)
    if (text::is_ascii_upper(c) || text::is_ascii_digit(c) || c == '<') out.push_back(c);
  return out;
}

std::optional<std::string> find_mrz_line(LineCursor& cursor) {
  while (std::optional<std::size_t> pos = cursor.advance()) {
    std::string cleaned = clean_mrz_line(cursor.lines[*pos]);
    if (cleaned.size() >= MRZ_CANDIDATE_MIN_LENGTH && cleaned.find('<') != std::string::npos) return cleaned;
  }
  return std::nullopt;
}

std::optional<std::string> find_country_code_line(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find('<') != std::string::npos) continue;
    const std::string upper = text::ascii_upper(line);
    std::size_t i = 0;
    while (i < upper.size()) {
      if (upper[i] < 'A' || upper[i] > 'Z') {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < upper.size() && upper[j] >= 'A' && upper[j] <= 'Z') ++j;
      if (upper.compare(i, j - i, "TWN") == 0) return "TWN";
      i = j;
    }
  }
  return std::nullopt;
}

EngineOutput apply_passport_rules(const std::vector<std::string>& lines, const std::vector<std::size_t>& unread_lines) {
  EngineOutput out;
  out.doc_type = DocType::Passport;

  // 1. The last line in reading order that holds a signature word.
  std::optional<std::size_t> anchor;
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (is_signature_line(lines[i])) {
      anchor = i;
      break;
    }
  }

  // 2-4. Chinese-name candidates after the anchor, else over all lines; those read from a line
  // with a character the recogniser could not read are listed apart as well.
  std::vector<NameLine> candidates = name_lines_after(lines, anchor);
  if (candidates.empty() && anchor) candidates = name_lines_after(lines, std::nullopt);
  if (!candidates.empty()) {
    std::string joined, unread;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (i > 0) joined += CANDIDATE_SEPARATOR;
      joined += candidates[i].text;
      if (!is_unread_line(unread_lines, candidates[i].position)) continue;
      if (!unread.empty()) unread += CANDIDATE_SEPARATOR;
      unread += candidates[i].text;
    }
    out.fields["chinese_name"] = candidates.front().text;
    out.fields["chinese_name_candidates"] = std::move(joined);
    if (!unread.empty()) out.fields[CHINESE_NAME_UNREAD] = std::move(unread);
  }

  // 5. The English name as printed on the page. The recogniser sometimes reads a capital as its
  // lower-case twin, so the line is tested (and kept) with its ASCII letters upper-cased.
  for (const std::string& line : lines) {
    const std::string trimmed = text::ascii_upper(text::trim(line));
    if (is_printed_english_name(trimmed)) {
      out.fields["english_name_visible"] = format_english_name(trimmed);
      break;
    }
  }

  // The issuing country's code as printed on the page (國碼/Code), for a page whose zone cannot
  // be read.
  if (const auto code = find_country_code_line(lines)) out.fields["country_code_visible"] = *code;

  // 6. The MRZ pair: the last two zone-like cleaned lines; with only one, the other is the first
  // line whose cleaned form begins with "P<", or a line of fillers.
  // A line that reads as line 1 is never line 2: a line 1 read twice (a photo in strong
  // perspective) would otherwise give the zone's "P" as the passport number and a nationality
  // that is no state.
  std::vector<std::string> found;
  std::vector<std::size_t> found_at;
  LineCursor cursor{lines};
  while (std::optional<std::string> m = find_mrz_line(cursor)) {
    found.push_back(*std::move(m));
    found_at.push_back(cursor.next - 1);
  }
  std::optional<std::size_t> line2_index;
  for (std::size_t i = found.size(); i-- > 0;) {
    if (!reads_as_zone_line1(found[i])) {
      line2_index = i;
      break;
    }
  }
  if (line2_index && *line2_index > 0) {
    out.mrz_lines = std::make_pair(found[*line2_index - 1], found[*line2_index]);
  } else if (line2_index) {
    std::string line1(TD3_LINE_LENGTH, '<');
    for (const std::string& line : lines) {
      std::string cleaned = clean_mrz_line(line);
      if (cleaned.starts_with("P<")) {
        line1 = std::move(cleaned);
        break;
      }
    }
    // A line 1 read after line 2 (reading order on a turned page) is still line 1.
    for (std::size_t i = found.size(); i-- > *line2_index + 1;) {
      if (reads_as_zone_line1(found[i])) {
        line1 = found[i];
        break;
      }
    }
    out.mrz_lines = std::make_pair(std::move(line1), found[*line2_index]);
  } else if (!found.empty()) {
    // Only line 1 was read: its name stands, and line 2 is a line of fillers that no check passes.
    out.mrz_lines = std::make_pair(found.back(), std::string(TD3_LINE_LENGTH, '<'));
  }
  if (out.mrz_lines) out.mrz_lines->first = mrz::line1_realigned(out.mrz_lines->first);
  if (out.mrz_lines && line2_index) {
    const std::size_t line2_at = found_at[*line2_index];
    const std::optional<std::string> fragment =
        line2_at + 1 < lines.size() ? zone_fragment(lines[line2_at + 1]) : std::nullopt;
    if (std::optional<std::string> mended = mend_short_line2(out.mrz_lines->first, out.mrz_lines->second, fragment))
      out.mrz_lines->second = *std::move(mended);
  }

  // The page's printed lines in Latin letters, for the mapping to hold the zone's name against.
  std::string latin_lines;
  bool any_latin = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::find(found_at.begin(), found_at.end(), i) != found_at.end()) continue;
    if (lines[i].find('<') != std::string::npos) continue;
    const std::string upper = text::ascii_upper(text::trim(lines[i]));
    if (std::none_of(upper.begin(), upper.end(), [](char c) { return text::is_ascii_upper(c); })) continue;
    if (any_latin) latin_lines += CANDIDATE_SEPARATOR;
    latin_lines += upper;
    any_latin = true;
  }
  if (any_latin) out.fields[PAGE_LATIN_LINES] = std::move(latin_lines);

  // 7. A Taiwan passport page whose zone was not read: the printed values, for the mapping to
  // put into the row's blank columns.
  if (!out.mrz_lines && is_taiwan_passport_page(lines)) out.fields.merge(printed_passport_fields(lines));
  return out;
}

}  // namespace vxr_core::engine::rules
