#include "recognition/mapping.h"

#include <vector>

#include "engine/rules/passport.h"
#include "recognition/field_review.h"
#include "recognition/mrz.h"
#include "recognition/names.h"
#include "recognition/page_name_copies.h"
#include "recognition/traditional.h"
#include "recognition/zone_review.h"
#include "text/id_numbers.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

namespace {

using vxr_core::engine::DocType;

// Given names of a Taiwan passport are written hyphenated in the row: CHIA HAO -> CHIA-HAO.
std::string hyphenate_words(const std::string& given) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out.push_back('-');
    out += word;
    word.clear();
  };
  for (char32_t c : vxr_core::text::to_u32(given)) {
    if (vxr_core::text::is_white_space(c))
      flush();
    else
      word += vxr_core::text::to_utf8(c);
  }
  flush();
  return out;
}

void english_name_from_mrz(RowMap& row, const MrzRecord& record) {
  if (!row_blank(row, "english_name")) return;
  const std::string s = record.surname ? trim_text(*record.surname) : std::string();
  std::string g = record.given_names ? trim_text(*record.given_names) : std::string();
  if (!g.empty()) {
    if (record.nationality && trim_text(*record.nationality) == "TWN") g = hyphenate_words(g);
    row_insert(row, "english_name", s.empty() ? g : s + ", " + g);
  } else if (!s.empty()) {
    row_insert(row, "english_name", s);
  }
}

// Reads the zone into the row. Answers true when the row's numbers were taken from a zone that
// failed its checks (nothing confirmed them, so they must not count as agreeing later on).
bool map_mrz(RowMap& row, const std::pair<std::string, std::string>& mrz_lines) {
  const std::string c1 = clean_mrz_line1(mrz_lines.first);
  const std::string c2 = clean_mrz_line2(mrz_lines.second);
  row_insert(row, "mrz_raw", c1 + "|" + c2);
  const auto record = parse_mrz_pair(c1, c2);
  if (!record) {
    row_insert(row, "mrz_validated", "false");
    return false;
  }
  english_name_from_mrz(row, *record);

  const auto d = mrz_document_number(*record);
  const auto p = mrz_personal_number(*record);
  const auto sex = mrz_sex_text(*record);
  const std::pair<const char*, std::optional<std::string>> values[] = {
      {"passport_number", d},
      {"date_of_birth", record->birth_date},
      {"passport_expiry_date", record->expiry_date},
      {"id_number", p},
      {"sex", sex},
  };

  if (record->valid) {
    for (const auto& [column, value] : values)
      if (value) row_insert(row, column, *value);
    row_insert(row, "mrz_validated", "true");
    return false;
  }
  if (!row_blank(row, "passport_number")) {
    fix_swapped_numbers(row, *record);
    row_insert(row, "mrz_validated", mrz_matches_row(row, *record) ? "manual" : "false");
    return false;
  }
  // A zone that failed its checks and no OCR passport number: fill only the blank columns, and
  // take the personal number only when it has the form of a Taiwan ID number. Nothing confirmed
  // these values, so the zone stays "false": the page keeps them editable under the MRZ banner,
  // and "manual" keeps its meaning of values confirmed against the zone.
  const bool personal_usable = p && vxr_core::text::is_taiwan_id_format(*p);
  bool numbers_copied = false;
  for (const auto& [column, value] : values) {
    if (!value || trim_text(*value).empty()) continue;
    if (std::string_view(column) == "id_number" && !personal_usable) continue;
    if (!row_blank(row, column)) continue;
    row_insert(row, column, *value);
    numbers_copied =
        numbers_copied || std::string_view(column) == "passport_number" || std::string_view(column) == "id_number";
  }
  row_insert(row, "mrz_validated", "false");
  return numbers_copied;
}

// A Taiwan ID number read as the passport number and a nine-digit passport number read as the ID
// number are put back in their columns.
void repair_exchanged_numbers(RowMap& row) {
  const std::string P = row_trimmed(row, "passport_number");
  const std::string I = row_trimmed(row, "id_number");
  if (!vxr_core::text::is_taiwan_id_format(P) || !is_ascii_digits(I, 9)) return;
  row_insert(row, "passport_number", I);
  row_insert(row, "id_number", P);
  row_insert(row, "field_corrected", "passport_id_swapped");
  if (!vxr_core::text::taiwan_id_checksum_ok(P)) row_insert(row, "field_review", "1");
}

// A Taiwan passport: its zone's line 1 names TWN as issuing state (also when line 2 was not read,
// or line 1 was read in its place), its zone gives the nationality TWN or, without a zone that
// parses, the page's country-code line reads TWN.
bool taiwan_passport(const RowMap& row, const std::optional<std::string>& country_code) {
  if (const auto raw = row.find("mrz_raw"); raw != row.end()) {
    if (zone_line1_issued_by_taiwan(raw->second)) return true;
    if (const auto record = parse_row_mrz(raw->second)) return record->nationality == "TWN";
  }
  return country_code && trim_text(*country_code) == "TWN";
}

// Converts the row's Chinese name to the traditional forms a Taiwan passport prints. Answers true
// when a character's form was a guess or kept against a more usual one.
bool convert_to_traditional(RowMap& row) {
  if (row_blank(row, "chinese_name")) return false;
  auto converted = to_taiwan_traditional(row_value(row, "chinese_name"));
  row_insert(row, "chinese_name", std::move(converted.text));
  return converted.doubtful;
}

// True when the row's Chinese name is one of the names the engine read from a line holding a
// character it could not read (`unread`, joined with U+001F, as the passport rules list them).
bool chinese_name_unread(const RowMap& row, const std::optional<std::string>& unread) {
  if (!unread || row_blank(row, "chinese_name")) return false;
  const std::string name = row_value(row, "chinese_name");
  std::string_view rest = *unread;
  while (true) {
    const std::size_t end = rest.find(vxr_core::engine::rules::CANDIDATE_SEPARATOR);
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

RowMap map_passport(RowMap row, const std::optional<std::pair<std::string, std::string>>& mrz_lines,
                    const std::string& file_name) {
  const auto country_code = row_remove(row, "country_code_visible");
  const auto unread_names = row_remove(row, vxr_core::engine::rules::CHINESE_NAME_UNREAD);
  row_insert(row, "source_files", file_name);
  row_insert(row, "passport_source", file_name);
  const bool numbers_from_failed_zone = mrz_lines && map_mrz(row, *mrz_lines);
  const bool printed_values_taken = take_printed_values(row);
  const auto page_lines = row_remove(row, vxr_core::engine::rules::PAGE_LATIN_LINES);
  const std::string printed_name = row_value(row, "english_name_visible");
  reconcile_visible_english_name(row);
  // A name never holds digits: they are written as the letters they were misread for, and the
  // name is left to be reviewed.
  const bool digits_in_name = letters_for_digits_in_name(row);
  const bool printed_name_agrees = !trim_text(printed_name).empty() &&
                                   english_name_key(printed_name) == english_name_key(row_value(row, "english_name"));
  pick_chinese_name_candidate(row);
  const bool name_unread = chinese_name_unread(row, unread_names);
  const bool taiwan = taiwan_passport(row, country_code);
  const bool chinese_form_doubtful = taiwan && convert_to_traditional(row);
  repair_exchanged_numbers(row);
  // Late agreement: the row's own nine-digit passport number and checksummed ID number stand
  // for the zone. Numbers that were only copied from the failed zone confirm nothing.
  if (!numbers_from_failed_zone && row_value(row, "mrz_validated") == "false" &&
      vxr_core::text::is_nine_digits(row_trimmed(row, "passport_number")) &&
      vxr_core::text::is_taiwan_id(row_trimmed(row, "id_number"))) {
    row_insert(row, "mrz_validated", "manual");
  }
  match_chinese_english_names(row, taiwan);
  // The English name against the other readings of it: a digit, a different reading in the zone
  // that neither explains, a zone name whose line 1 cannot vouch for it and that no printed name
  // confirms, or a printed word a letter or two away from a word of the name asks the operator to
  // look (after the Chinese-English check, which would otherwise clear the flag).
  const bool near_copy_printed =
      page_lines && page_holds_near_copy_of_name(row_value(row, "english_name"), *page_lines);
  if (digits_in_name || near_copy_printed || english_name_doubtful(row, printed_name_agrees))
    row_insert(row, "name_review", "1");
  // So does a character whose traditional form had to be chosen, and a Chinese name read from a
  // line that holds a character the recogniser could not read: it lacks that character or holds a
  // guess for it, however whole it looks.
  if (chinese_form_doubtful || name_unread) row_insert(row, "name_review", "1");
  normalize_row_fields(row, RowKind::Passport);
  // Values that no zone confirmed, and a zone whose check digits pass over misread fillers, ask
  // the operator to look whatever the fields themselves show.
  if (printed_values_taken || validated_zone_has_suspect_fillers(row)) row_insert(row, "field_review", "1");
  check_document_type(row, RowKind::Passport);
  return row;
}

RowMap map_travel_permit(RowMap row, const std::string& file_name) {
  row_insert(row, "source_files", file_name);
  row_insert(row, "taibaozheng_source", file_name);
  const bool name_unread = chinese_name_unread(row, row_remove(row, vxr_core::engine::rules::CHINESE_NAME_UNREAD));
  const bool digits_in_name = letters_for_digits_in_name(row);
  match_chinese_english_names(row);
  if (digits_in_name || name_unread) row_insert(row, "name_review", "1");
  normalize_row_fields(row, RowKind::Taibaozheng);
  check_document_type(row, RowKind::Taibaozheng);
  return row;
}

}  // namespace

RowMap map_engine_output(DocType doc_type, RowMap fields,
                         const std::optional<std::pair<std::string, std::string>>& mrz_lines,
                         const std::string& file_name) {
  switch (doc_type) {
    case DocType::Passport:
      return map_passport(std::move(fields), mrz_lines, file_name);
    case DocType::Taibaozheng:
      return map_travel_permit(std::move(fields), file_name);
    default:
      return fields;
  }
}

}  // namespace zelvor_app::recognition
