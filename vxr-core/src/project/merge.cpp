#include "project/merge.h"

#include "project/random_source.h"
#include "text/dates.h"
#include "text/unicode.h"

namespace vxr_core::project {

namespace {

std::string value_of(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

std::string normalized_name(const std::string& raw) {
  std::u32string upper = text::to_u32(text::to_upper(text::trim(raw)));
  for (char32_t& c : upper) {
    if (c == U'.' || c == U',' || c == U'-') c = U' ';
  }
  std::u32string out;
  bool pending_space = false;
  for (char32_t c : upper) {
    if (text::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(U' ');
    pending_space = false;
    out.push_back(c);
  }
  return text::to_utf8(out);
}

std::string normalized_sex(const std::string& raw) {
  const std::string t = text::trim(raw);
  for (const char* m : {"M", "m", "male", "Male", "MALE", "男"}) {
    if (t == m) return "M";
  }
  for (const char* f : {"F", "f", "female", "Female", "FEMALE", "女"}) {
    if (t == f) return "F";
  }
  return text::to_upper(t);
}

// The columns whose values a zone verdict stands for: its lines and the values read from them.
constexpr const char* ZONE_COLUMNS[] = {
    "mrz_raw", "passport_number", "date_of_birth", "passport_expiry_date", "id_number", "sex"};

// True when `shorter` is a proper subsequence of `longer`, both read as characters with white
// space dropped; an empty `shorter` is none.
bool proper_subsequence(const std::string& shorter, const std::string& longer) {
  std::u32string s;
  std::u32string l;
  for (char32_t c : text::to_u32(shorter))
    if (!text::is_white_space(c)) s.push_back(c);
  for (char32_t c : text::to_u32(longer))
    if (!text::is_white_space(c)) l.push_back(c);
  if (s.empty() || s.size() >= l.size()) return false;
  std::size_t i = 0;
  for (char32_t c : l)
    if (i < s.size() && c == s[i]) ++i;
  return i == s.size();
}

// The merged row's Chinese name when a passport's name lost a character the permit's holds.
void take_fuller_chinese_name(ResultRow& row, const std::string& passport_name, const std::string& permit_name,
                              const ChineseNameMerge& names) {
  if (passport_name.empty() || permit_name.empty()) return;
  PermitNameForm permit = names.permit_name_form ? names.permit_name_form(permit_name) : PermitNameForm{permit_name};
  if (!proper_subsequence(passport_name, permit.text)) return;
  row["chinese_name"] = permit.text;
  bool contradicts = false;
  if (names.check_names) {
    ResultRow checked = row;
    names.check_names(checked);
    contradicts = value_of(checked, "name_review") == "1";
  }
  if (permit.doubtful || contradicts) row["name_review"] = "1";
}

}  // namespace

int mrz_validated_rank(const std::string& value) {
  if (value == "true") return 3;
  if (value == "manual") return 2;
  if (value == "false") return 1;
  return 0;
}

std::tuple<std::string, std::string, std::string> person_key(const ResultRow& row) {
  const std::string dob_raw = value_of(row, "date_of_birth");
  std::string dob = text::normalize_date_text(dob_raw).value_or(text::to_upper(text::trim(dob_raw)));
  return {normalized_name(value_of(row, "english_name")), std::move(dob), normalized_sex(value_of(row, "sex"))};
}

std::string random_row_id() { return uuid_v4_text(system_random()()).substr(0, 8); }

namespace {

// Whose names a merged row keeps: the usual rules, or, when two photos of one person disagree on
// the name and one of them is flagged, the names of the other.
enum class NameSource { Usual, Row, NewRow };

bool name_flagged(const ResultRow& row) { return value_of(row, "name_review") == "1"; }

// The Chinese name as a passport prints it (the permit's conversion applied to either reading, so
// that a permit's simplified characters meet the passport's), white space dropped.
std::string comparable_chinese_name(const std::string& name, const ChineseNameMerge& names) {
  const std::string converted = names.permit_name_form ? names.permit_name_form(name).text : name;
  std::u32string out;
  for (char32_t c : text::to_u32(converted))
    if (!text::is_white_space(c)) out.push_back(c);
  return text::to_utf8(out);
}

// True when `row` and `new_row` are photos of one person whose English names disagree, one of
// them with its name flagged: the same date of birth and sex, no number that differs between
// them, and the same passport number, ID number or Chinese name.
bool same_person_despite_name(const ResultRow& row, const ResultRow& new_row,
                              const std::tuple<std::string, std::string, std::string>& new_key,
                              const ChineseNameMerge& names) {
  if (name_flagged(row) == name_flagged(new_row)) return false;
  const auto key = person_key(row);
  if (std::get<0>(key).empty() || std::get<1>(key) != std::get<1>(new_key) || std::get<2>(key) != std::get<2>(new_key))
    return false;
  bool shared = false;
  for (const char* column : {"passport_number", "id_number"}) {
    const std::string a = text::trim(value_of(row, column));
    const std::string b = text::trim(value_of(new_row, column));
    if (a.empty() || b.empty()) continue;
    if (a != b) return false;
    shared = true;
  }
  const std::string chinese = value_of(row, "chinese_name");
  const std::string new_chinese = value_of(new_row, "chinese_name");
  if (!text::trim(chinese).empty() && !text::trim(new_chinese).empty()) {
    if (comparable_chinese_name(chinese, names) != comparable_chinese_name(new_chinese, names)) return false;
    shared = true;
  }
  return shared;
}

// Completes the person's row with the new row's values.
void fill_person_row(ResultRow& row, const ResultRow& new_row, const ChineseNameMerge& names, NameSource source) {
  const bool passport_reading = !value_of(new_row, "passport_number").empty();
  const bool permit_reading = !passport_reading && !value_of(new_row, "taibaozheng_source").empty();
  const std::string old_verdict = value_of(row, "mrz_validated");
  const std::string old_chinese_name = value_of(row, "chinese_name");
  const bool row_from_passport = !value_of(row, "passport_source").empty();
  const bool row_from_permit = !value_of(row, "taibaozheng_source").empty();
  for (const char* column : RESULT_COLUMNS) {
    const std::string col = column;
    if (col == "row_id" || col == "source_files") continue;
    const bool name_column = col == "english_name" || col == "name_review";
    if (name_column && source != NameSource::Usual) continue;
    const std::string incoming = value_of(new_row, column);
    if (incoming.empty()) continue;
    if (col == "chinese_name" && passport_reading) {
      row[col] = incoming;
    } else if (value_of(row, column).empty()) {
      row[col] = incoming;
    }
  }
  const std::string new_sources = value_of(new_row, "source_files");
  if (!new_sources.empty()) {
    const std::string old_sources = value_of(row, "source_files");
    row["source_files"] = old_sources.empty() ? new_sources : old_sources + "|" + new_sources;
  }
  // The verdict, the zone it was given on and the values taken from that zone travel
  // together, and only upwards: a later photo's weaker verdict must not stand beside the
  // earlier zone and numbers, nor a stronger one beside numbers it never checked.
  const std::string validated = value_of(new_row, "mrz_validated");
  if (mrz_validated_rank(validated) > mrz_validated_rank(old_verdict)) {
    row["mrz_validated"] = validated;
    for (const char* column : ZONE_COLUMNS) {
      const std::string incoming = value_of(new_row, column);
      if (!incoming.empty()) row[column] = incoming;
    }
  }
  if (source != NameSource::Usual) {
    // The English name of the photo whose name was not flagged, and its verdict on it; the
    // flagged photo's reading is left out. The Chinese names agree (or one is blank), so they
    // follow the usual rules. The name check still runs on the merged row.
    if (source == NameSource::NewRow) {
      row["english_name"] = value_of(new_row, "english_name");
      row["name_review"] = value_of(new_row, "name_review");
    }
    if (names.check_names) {
      ResultRow checked = row;
      names.check_names(checked);
      if (value_of(checked, "name_review") == "1") row["name_review"] = "1";
    }
    return;
  }
  // A passport meeting the permit row of its person, or a permit meeting the passport row.
  const std::string incoming_name = value_of(new_row, "chinese_name");
  if (passport_reading && row_from_permit && !row_from_passport) {
    take_fuller_chinese_name(row, incoming_name, old_chinese_name, names);
  } else if (permit_reading && row_from_passport) {
    take_fuller_chinese_name(row, value_of(row, "chinese_name"), incoming_name, names);
  }
}

}  // namespace

void merge_record(std::vector<ResultRow>& rows, ResultRow new_row, const RowIdSource& new_row_id,
                  const ChineseNameMerge& names) {
  const auto key = person_key(new_row);
  const bool complete_key = !std::get<0>(key).empty() && !std::get<1>(key).empty() && !std::get<2>(key).empty();
  if (complete_key) {
    for (ResultRow& row : rows) {
      if (person_key(row) != key) continue;
      fill_person_row(row, new_row, names, NameSource::Usual);
      return;
    }
    // Two photos of one person that disagree on the name, one of them flagged: the merge keys on
    // the other, so a misread name does not split the person into two rows.
    for (ResultRow& row : rows) {
      if (!same_person_despite_name(row, new_row, key, names)) continue;
      fill_person_row(row, new_row, names, name_flagged(row) ? NameSource::NewRow : NameSource::Row);
      return;
    }
  }
  if (!new_row.count("row_id")) new_row["row_id"] = new_row_id();
  rows.push_back(std::move(new_row));
}

}  // namespace vxr_core::project
