#include "engine/rules/taibaozheng.h"

#include <cmath>

#include "engine/rules/passport.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::engine::rules {

namespace {

constexpr std::size_t DATE_DIGITS = 8;
constexpr std::size_t PERMIT_NUMBER_DIGITS = 8;

template <std::size_t N>
bool contains_any(std::string_view line, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words)
    if (line.find(w) != std::string_view::npos) return true;
  return false;
}

// The permit's English-name line: at least 3 characters, a capital first, only capitals,
// spaces, ",", "-", "." and U+00B7, and at least one of ",", "-", ".".
bool is_permit_english_name(std::string_view trimmed) {
  const std::u32string cps = text::to_u32(trimmed);
  if (cps.size() < 3 || !text::is_ascii_upper(cps.front())) return false;
  bool punctuation = false;
  for (char32_t c : cps) {
    const bool punct = c == U',' || c == U'-' || c == U'.';
    if (!text::is_ascii_upper(c) && c != U' ' && c != U'\u00B7' && !punct) return false;
    punctuation = punctuation || punct;
  }
  return punctuation;
}

bool is_date_gap(char32_t c) { return c == U'-' || c == U'.' || c == U'/' || c == U' '; }

bool starts_date(std::string_view d) {
  return d.size() >= 2 && ((d[0] == '1' && d[1] == '9') || (d[0] == '2' && d[1] == '0'));
}

bool is_count_text(std::string_view trimmed) { return trimmed.size() <= 2 && text::all_ascii_digits(trimmed); }

// The first line from `from` on whose trimmed text is one or two ASCII digits, trimmed.
std::optional<std::string> first_count_line(const std::vector<std::string>& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string trimmed = text::trim(lines[i]);
    if (is_count_text(trimmed)) return trimmed;
  }
  return std::nullopt;
}

// The gap between [a0, a1] and [b0, b1] on one axis: 0 when they overlap.
double axis_gap(std::uint32_t a0, std::uint32_t a1, std::uint32_t b0, std::uint32_t b1) {
  if (b0 > a1) return static_cast<double>(b0 - a1);
  if (a0 > b1) return static_cast<double>(a0 - b1);
  return 0.0;
}

}  // namespace

std::optional<std::string> issue_count_below_label(const std::vector<std::string>& lines,
                                                   const std::vector<LineBox>& boxes, std::size_t label) {
  if (boxes.size() != lines.size() || label >= lines.size()) return std::nullopt;
  const LineBox& l = boxes[label];
  const double label_height = static_cast<double>(l.y1 - l.y0) + 1.0;
  const double label_width = static_cast<double>(l.x1 - l.x0) + 1.0;
  std::optional<std::size_t> nearest;
  double nearest_gap = 0.0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == label || !is_count_text(text::trim(lines[i]))) continue;
    const LineBox& b = boxes[i];
    // Below the label: its middle row under the label's bottom edge, so a number printed beside
    // the label on the same row is not taken.
    if (static_cast<double>(b.y0) + static_cast<double>(b.y1) <= 2.0 * static_cast<double>(l.y1)) continue;
    const double dy = axis_gap(l.y0, l.y1, b.y0, b.y1);
    const double dx = axis_gap(l.x0, l.x1, b.x0, b.x1);
    if (dy > COUNT_BELOW_LABEL_HEIGHTS * label_height || dx > label_width) continue;
    const double gap = std::hypot(dx, dy);
    if (!nearest || gap < nearest_gap) {
      nearest = i;
      nearest_gap = gap;
    }
  }
  if (!nearest) return std::nullopt;
  return text::trim(lines[*nearest]);
}

std::optional<std::size_t> next_permit_name_line(LineCursor& cursor) {
  while (std::optional<std::size_t> pos = cursor.advance()) {
    const std::string& line = cursor.lines[*pos];
    if (is_chinese_name_like(line) && !contains_any(line, PERMIT_LABEL_WORDS) && !contains_any(line, PROVINCE_NAMES))
      return pos;
  }
  return std::nullopt;
}

std::vector<std::string> collect_permit_dates(std::string_view line) {
  const std::u32string cps = text::to_u32(line);
  const std::size_t n = cps.size();
  std::vector<std::string> dates;
  std::size_t i = 0;
  while (i + 4 <= n) {
    const bool start = ((cps[i] == U'1' && cps[i + 1] == U'9') || (cps[i] == U'2' && cps[i + 1] == U'0')) &&
                       text::is_ascii_digit(cps[i + 2]) && text::is_ascii_digit(cps[i + 3]);
    if (!start) {
      ++i;
      continue;
    }
    std::string digits;
    std::size_t j = i;
    while (j < n && digits.size() < DATE_DIGITS) {
      if (text::is_ascii_digit(cps[j])) {
        digits.push_back(static_cast<char>(cps[j]));
      } else if (!is_date_gap(cps[j])) {
        break;
      }
      ++j;
    }
    if (digits.size() == DATE_DIGITS) {
      dates.push_back(std::move(digits));
      i = j;
    } else {
      ++i;
    }
  }
  return dates;
}

EngineOutput apply_taibaozheng_rules(const std::vector<std::string>& lines, const std::vector<LineBox>& boxes,
                                     const std::vector<std::size_t>& unread_lines) {
  EngineOutput out;
  out.doc_type = DocType::Taibaozheng;
  auto& fields = out.fields;

  // 1. English name; its position E places the Chinese name.
  std::optional<std::size_t> english_at;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string trimmed = text::trim(lines[i]);
    if (is_permit_english_name(trimmed)) {
      fields["english_name"] = format_english_name(trimmed);
      english_at = i;
      break;
    }
  }

  // 2. Chinese name: the nearest name line above the English name, else the first one.
  std::vector<std::size_t> name_lines;
  LineCursor cursor{lines};
  while (std::optional<std::size_t> pos = next_permit_name_line(cursor)) name_lines.push_back(*pos);
  if (!name_lines.empty()) {
    std::size_t chosen = name_lines.front();
    if (english_at) {
      for (std::size_t pos : name_lines)
        if (pos < *english_at) chosen = pos;
    }
    fields["chinese_name"] = text::trim(lines[chosen]);
    if (is_unread_line(unread_lines, chosen)) fields[CHINESE_NAME_UNREAD] = fields["chinese_name"];
  }

  // 3. Sex.
  for (const std::string& line : lines) {
    const std::string trimmed = text::trim(line);
    if (trimmed == "男" || trimmed == "女") {
      fields["sex"] = trimmed;
      break;
    }
  }

  // 4. Dates: the last line with two or more dates is the validity pair; single dates are the
  // birth-date candidates.
  std::optional<std::pair<std::string, std::string>> validity;
  std::vector<std::string> singles;
  for (const std::string& line : lines) {
    std::vector<std::string> dates = collect_permit_dates(line);
    if (dates.size() >= 2) {
      validity = std::make_pair(dates[0], dates[1]);
    } else if (dates.size() == 1) {
      singles.push_back(std::move(dates[0]));
    }
  }
  if (validity) {
    fields["taibaozheng_valid_from"] = validity->first;
    fields["taibaozheng_valid_until"] = validity->second;
    for (const std::string& d : singles) {
      if (d != validity->first && d != validity->second) {
        fields["date_of_birth"] = d;
        break;
      }
    }
  } else if (!singles.empty()) {
    fields["date_of_birth"] = singles.front();
  }

  // 5. Permit number: the first run of exactly 8 ASCII digits not beginning with 19 or 20.
  bool number_found = false;
  for (std::size_t li = 0; li < lines.size() && !number_found; ++li) {
    const std::string& line = lines[li];
    std::size_t i = 0;
    while (i < line.size() && !number_found) {
      if (!text::is_ascii_digit(line[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < line.size() && text::is_ascii_digit(line[j])) ++j;
      std::string_view run = std::string_view(line).substr(i, j - i);
      if (run.size() == PERMIT_NUMBER_DIGITS && !starts_date(run)) {
        fields["taibaozheng_number"] = std::string(run);
        number_found = true;
      }
      i = j;
    }
  }

  // 6. Issue count: a line of one or two ASCII digits. A stray number elsewhere on the card (or
  // on a patch of the photo that preprocessing painted white) must not win: where the lines'
  // places are known, only the number nearest below the label is the count; otherwise the
  // first after the label in reading order, then any.
  std::optional<std::size_t> label_at;
  for (std::size_t i = 0; i < lines.size() && !label_at; ++i)
    if (contains_any(lines[i], ISSUE_COUNT_LABELS)) label_at = i;
  std::optional<std::string> count;
  if (label_at && boxes.size() == lines.size()) {
    count = issue_count_below_label(lines, boxes, *label_at);
  } else {
    const std::size_t count_from = label_at ? *label_at + 1 : 0;
    count = first_count_line(lines, count_from);
    if (!count && count_from > 0) count = first_count_line(lines, 0);
  }
  if (count) fields["taibaozheng_issue_count"] = *std::move(count);

  // 7. Issuing place: the first province, in table order, of the first line that names one.
  for (const std::string& line : lines) {
    std::optional<std::string_view> province;
    for (std::string_view p : PROVINCE_NAMES) {
      if (line.find(p) != std::string::npos) {
        province = p;
        break;
      }
    }
    if (province) {
      fields["taibaozheng_issuing_place"] = std::string(*province);
      break;
    }
  }
  return out;
}

}  // namespace vxr_core::engine::rules
