/*
 * Cleans the two text lines of a zone, parses them with the TD3 parser and checks or repairs a
 * row's numbers from the result. Text goes through the clean functions, then parse_mrz_pair;
 * parse_row_mrz takes stored text down the same path. The repair and the agreement test both get
 * the zone's numbers through mrz_document_number and mrz_personal_number, and the repair has to
 * run first, since the test judges the row as it then stands.
 */
#include "recognition/mrz.h"

#include <vector>

#include "mrz/line1.h"
#include "recognition/replace_char.h"
#include "text/dates.h"
#include "text/id_numbers.h"

namespace zelvor_app::recognition {

namespace {

using vxr_core::text::is_taiwan_id_format;
using vxr_core::text::normalize_date_or_compact;

bool is_mrz_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '<'; }

// Once a line passes, each character is one byte, so size() is its length and the fixed field
// positions hold. An empty line passes too; the length tests in parse_mrz_pair reject it.
bool all_mrz_chars(std::string_view s) {
  for (char c : s)
    if (!is_mrz_char(c)) return false;
  return true;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte length of the UTF-8 sequence led by `c`; 1 for an invalid lead byte.
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += sequence_length(static_cast<unsigned char>(s[i]));
  return n;
}

std::string clean_common(std::string_view text) {
  return take_mrz_chars(replace_char(trim_text(text), ' ', ""), MRZ_LINE_LENGTH);
}

}  // namespace

std::string take_mrz_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[i]));
    // A truncated or broken sequence counts as one character per byte.
    for (std::size_t b = 1; b < len; ++b) {
      // The bounds test precedes the read and keeps len inside text, so the final substr never
      // splits a whole character. With n = 2, A男B gives A男, four bytes.
      if (i + b >= text.size() || !is_continuation_byte(text[i + b])) {
        len = 1;
        break;
      }
    }
    i += len;
  }
  return std::string(text.substr(0, i));
}

std::string clean_mrz_line1(std::string_view text) {
  std::string s = clean_common(text);
  for (std::size_t n = count_chars(s); n < MRZ_LINE_LENGTH; ++n) s.push_back('<');
  return s;
}

// Stays at the length read, so that parse_mrz_pair can still tell a short line from a full one.
std::string clean_mrz_line2(std::string_view text) { return clean_common(text); }

std::optional<MrzRecord> parse_mrz_pair(std::string_view line1, std::string_view line2) {
  if (line1.size() != MRZ_LINE_LENGTH || !all_mrz_chars(line1)) return std::nullopt;
  if (!all_mrz_chars(line2)) return std::nullopt;
  if (line2.size() == MRZ_LINE_LENGTH) return vxr_core::mrz::parse_mrz_td3(line1, line2);
  // The first 28 characters hold the fields up to the expiry date's check digit; with fewer, that
  // part would be incomplete.
  if (line2.size() < 28 || line2.size() > 43) return std::nullopt;
  std::string filled(line2);
  filled.resize(MRZ_LINE_LENGTH, '<');
  MrzRecord record = vxr_core::mrz::parse_mrz_td3(line1, filled);
  record.lines = {std::string(line1), std::string(line2)};
  // At least the last check digit was filled in, not read, so the parser's verdict cannot count.
  record.valid = false;
  return record;
}

std::optional<MrzRecord> parse_row_mrz(std::string_view mrz_raw) {
  const std::size_t bar = mrz_raw.find('|');
  if (bar == std::string_view::npos || mrz_raw.find('|', bar + 1) != std::string_view::npos) return std::nullopt;
  return parse_mrz_pair(clean_mrz_line1(mrz_raw.substr(0, bar)), clean_mrz_line2(mrz_raw.substr(bar + 1)));
}

std::optional<std::string> mrz_line2_field(std::span<const std::string> lines, std::size_t start, std::size_t end) {
  if (lines.size() < 2) return std::nullopt;
  const std::string& l = lines[1];
  if (start >= l.size()) return std::nullopt;
  const std::size_t stop = std::min(end, l.size());
  if (is_continuation_byte(l[start]) || (stop < l.size() && is_continuation_byte(l[stop]))) return std::nullopt;
  if (stop <= start) return std::nullopt;
  std::string field = l.substr(start, stop - start);
  // AB1234<<< becomes AB1234; a field that starts with a filler ends up empty, and the number
  // readers below then fall back on the record's own value.
  if (const std::size_t filler = field.find('<'); filler != std::string::npos) field.resize(filler);
  if (field.empty()) return std::nullopt;
  return field;
}

std::optional<std::string> mrz_sex_text(const MrzRecord& record) {
  if (!record.sex) return std::nullopt;
  const std::string s = trim_text(*record.sex);
  if (s == "F" || s == "f") return std::string("女");
  if (s == "M" || s == "m") return std::string("男");
  return std::nullopt;
}

std::optional<std::string> mrz_document_number(const MrzRecord& record) {
  if (auto d = mrz_line2_field(record.lines, 0, 9)) return d;
  return record.document_number;
}

std::optional<std::string> mrz_personal_number(const MrzRecord& record) {
  if (auto p = mrz_line2_field(record.lines, 28, 42)) return p;
  return record.personal_number;
}

void fix_swapped_numbers(RowMap& row, const MrzRecord& record) {
  const auto d = mrz_document_number(record);
  if (!d) return;
  const auto p = mrz_personal_number(record);
  if (!p) return;
  const std::string D = normalize_date_or_compact(*d);
  const std::string Pk = normalize_date_or_compact(*p);
  if (D.empty() || Pk.empty() || D == Pk) return;

  const std::string I = row_value(row, "id_number");
  const std::string PK = normalize_date_or_compact(row_value(row, "passport_number"));
  const std::string IK = normalize_date_or_compact(I);

  if (PK == Pk && IK == D) {
    row_insert(row, "passport_number", *d);
    row_insert(row, "id_number", *p);
    return;
  }
  if (!PK.empty() && PK == IK) {
    // Both columns hold one number. If it is the zone's document number, the ID column is wrong
    // and is replaced only by a Taiwan-form number; if it is the personal number, the passport
    // column is wrong.
    if (PK == D && is_taiwan_id_format(*p)) {
      row_insert(row, "id_number", *p);
    } else if (PK == Pk) {
      row_insert(row, "passport_number", *d);
    }
    return;
  }
  // The passport number agrees but the ID number is something else: a Taiwan-form ID already in
  // the row is kept, and a blank one stays blank.
  if (PK == D && !IK.empty() && IK != Pk && is_taiwan_id_format(*p) && !is_taiwan_id_format(I)) {
    row_insert(row, "id_number", *p);
  }
}

bool mrz_matches_row(const RowMap& row, const MrzRecord& record) {
  if (row.empty()) return false;
  const std::pair<const char*, std::optional<std::string>> pairs[] = {
      {"passport_number", mrz_document_number(record)},
      {"date_of_birth", record.birth_date},
      {"passport_expiry_date", record.expiry_date},
      {"id_number", mrz_personal_number(record)},
  };
  for (const auto& [column, mrz_value] : pairs) {
    // A value the zone lacks counts as disagreement, so a zone without a personal number cannot
    // confirm a row.
    if (!mrz_value || row_blank(row, column)) return false;
    if (normalize_date_or_compact(row_value(row, column)) != normalize_date_or_compact(*mrz_value)) return false;
  }
  return true;
}

bool zone_name_untrusted(const MrzRecord& record) {
  const std::string& line1 = record.lines[0];
  if (!vxr_core::mrz::line1_can_be_right(line1)) return true;
  return record.nationality && *record.nationality == "TWN" && !line1.starts_with("P<TWN");
}

bool zone_line1_issued_by_taiwan(std::string_view mrz_raw) {
  const std::string line1 = clean_mrz_line1(mrz_raw.substr(0, mrz_raw.find('|')));
  return vxr_core::mrz::line1_issuing_state(line1) == "TWN";
}

std::string zone_english_name(const MrzRecord& record) {
  const std::string surname = trim_text(record.surname.value_or(""));
  const std::string given = trim_text(record.given_names.value_or(""));
  if (given.empty()) return surname;
  // Given names keep their spaces: LIN, CHIA HAO here, where the mapping writes LIN, CHIA-HAO for
  // a Taiwan passport, so the two are not equal as text.
  return surname.empty() ? given : surname + ", " + given;
}

}  // namespace zelvor_app::recognition
