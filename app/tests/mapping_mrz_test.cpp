// The row-level MRZ helpers: cleaning, tolerant parsing of a short line 2, line-2 fields, the sex
// text, the repair of exchanged numbers and the agreement of a row with its MRZ.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognition/mrz.h"
#include "support/mrz_fixture.h"

using namespace zelvor_app::recognition;
using mapping_test::Line2;
using mapping_test::mrz_line1;

namespace {

const std::string LINE1 = mrz_line1("TWN", "CHEN", "TA<WEI");

MrzRecord valid_record() {
  auto r = parse_mrz_pair(LINE1, Line2{}.build());
  // EXPECT is used here because gtest's fatal ASSERT macros return without a value and so compile
  // only in functions that return void. The fixture must therefore parse, since the record is
  // dereferenced straight afterwards.
  EXPECT_TRUE(r && r->valid);
  return *r;
}

// The fixture is taken by value, so breaking the composite check digit changes only this copy. The
// result is a record that parsed but failed validation, with its fields still readable; the repair
// and agreement tests rely on that state.
MrzRecord invalid_record(Line2 l2 = {}) {
  l2.break_composite = true;
  auto r = parse_mrz_pair(LINE1, l2.build());
  EXPECT_TRUE(r && !r->valid);
  return *r;
}

}  // namespace

TEST(MappingMrz, CleaningLines) {
  EXPECT_EQ(clean_mrz_line1(""), std::string(44, '<'));
  EXPECT_EQ(clean_mrz_line2(""), "");
  // Whitespace goes from the ends and from the middle, which leaves 13 characters, and 31 fillers
  // bring them to 44.
  EXPECT_EQ(clean_mrz_line1("  P<TWN CHEN<<TA \t"), "P<TWNCHEN<<TA" + std::string(31, '<'));
  EXPECT_EQ(clean_mrz_line1("P<TWNCHEN<<TA<WEI"), "P<TWNCHEN<<TA<WEI" + std::string(27, '<'));
  const std::string fifty(50, 'A');
  EXPECT_EQ(clean_mrz_line1(fifty), std::string(44, 'A'));
  EXPECT_EQ(clean_mrz_line2(fifty), std::string(44, 'A'));
  EXPECT_EQ(clean_mrz_line2(" 3123 45678 "), "312345678");
  EXPECT_EQ(clean_mrz_line2(std::string(40, '1')).size(), 40u);
  // Characters are counted as code points, so a multi-byte character is not split.
  EXPECT_EQ(take_mrz_chars("陳大偉", 2), "陳大");
  EXPECT_EQ(take_mrz_chars("AB", 5), "AB");
  // Cleaning keeps the letter case, so a lower-case letter survives to the parser, which then
  // refuses the line.
  EXPECT_EQ(clean_mrz_line1("p<twn"), "p<twn" + std::string(39, '<'));
}

// Three outcomes are told apart: no record at all, a record that failed validation and a valid
// record. Callers must test for the record first and for its valid flag second.
TEST(MappingMrz, ParseMrzPair) {
  const std::string l2 = Line2{}.build();
  struct Case {
    const char* name;
    std::string line1, line2;
    bool record;
    bool valid;
  };
  std::string bad_char = l2;
  // Index 5 lies inside the document number, so the line keeps its full length and only the
  // foreign character can cause the refusal.
  bad_char[5] = '#';
  std::string lower1 = LINE1;
  lower1[6] = 'h';
  const Case cases[] = {
      {"valid pair", LINE1, l2, true, true},
      {"line 1 with a lower-case letter", lower1, l2, false, false},
      {"line 1 of 43 characters", LINE1.substr(0, 43), l2, false, false},
      {"line 2 of 27 characters", LINE1, l2.substr(0, 27), false, false},
      {"line 2 of 28 characters", LINE1, l2.substr(0, 28), true, false},
      {"line 2 of 43 characters", LINE1, l2.substr(0, 43), true, false},
      {"44-byte line 2 with a foreign character", LINE1, bad_char, false, false},
      {"empty line 2", LINE1, "", false, false},
      {"broken composite check digit", LINE1, Line2{.break_composite = true}.build(), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_mrz_pair(c.line1, c.line2);
    // This has to be fatal, as the checks below dereference the record. A failure ends the whole
    // test, including the cases not yet run.
    ASSERT_EQ(r.has_value(), c.record);
    if (!r) continue;
    EXPECT_EQ(r->valid, c.valid);
    EXPECT_EQ(r->lines[0], c.line1);
    EXPECT_EQ(r->lines[1], c.line2);  // a short line stays unfilled
  }
  const auto short28 = parse_mrz_pair(LINE1, l2.substr(0, 28));
  EXPECT_EQ(short28->document_number, "312345678");
  // The six digits 900115 come back with a four-digit year and dots, which is also the form the
  // mapper writes into a row.
  EXPECT_EQ(short28->birth_date, "1990.01.15");
  EXPECT_EQ(mrz_personal_number(*short28), std::nullopt);  // nothing of it left in 28 characters
}

TEST(MappingMrz, ParseRowMrz) {
  const std::string l2 = Line2{}.build();
  EXPECT_TRUE(parse_row_mrz(LINE1 + "|" + l2).has_value());
  EXPECT_TRUE(parse_row_mrz(LINE1 + "|" + l2)->valid);
  // Line 1 is filled again when cleaned; spaces are dropped.
  EXPECT_TRUE(parse_row_mrz("P<TWNCHEN<<TA<WEI | " + l2.substr(0, 20) + " " + l2.substr(20))->valid);
  // Exactly one bar is accepted. Here there is none, a trailing bar below makes a third, empty
  // piece, and two bars alone make three empty pieces.
  EXPECT_FALSE(parse_row_mrz(LINE1 + l2).has_value());
  EXPECT_FALSE(parse_row_mrz(LINE1 + "|" + l2 + "|").has_value());
  EXPECT_FALSE(parse_row_mrz("||").has_value());
  EXPECT_FALSE(parse_row_mrz("").has_value());
}

TEST(MappingMrz, Line2Fields) {
  const std::vector<std::string> lines = {LINE1, Line2{}.build()};
  EXPECT_EQ(mrz_line2_field(lines, 0, 9), "312345678");
  // The range is half open: indexes 28 to 41 hold the ten characters of the number and four
  // fillers, and the fillers are dropped.
  EXPECT_EQ(mrz_line2_field(lines, 28, 42), "A123456789");
  EXPECT_EQ(mrz_line2_field(std::vector<std::string>{LINE1}, 0, 9), std::nullopt);
  // A start at the end of the line gives nothing, while an end beyond it, as in the next check, is
  // tolerated.
  EXPECT_EQ(mrz_line2_field(lines, 44, 50), std::nullopt);
  EXPECT_EQ(mrz_line2_field(lines, 40, 99), std::nullopt);  // only fillers left
  // A field that begins with a filler gives nothing, even though digits follow it.
  const std::vector<std::string> filler_first = {LINE1, "<12345678"};
  EXPECT_EQ(mrz_line2_field(filler_first, 0, 9), std::nullopt);
  // Offsets count bytes. The three-byte character occupies bytes 2 to 4, so 3 and 4 fall inside it
  // and 5 is the first boundary after it.
  const std::vector<std::string> multibyte = {LINE1,
                                              "AB\xE9\x99\xB3"
                                              "CD"};
  EXPECT_EQ(mrz_line2_field(multibyte, 3, 9), std::nullopt);  // start inside a character
  EXPECT_EQ(mrz_line2_field(multibyte, 0, 3), std::nullopt);  // end inside a character
  EXPECT_EQ(mrz_line2_field(multibyte, 0, 5), "AB\xE9\x99\xB3");

  // A line 2 beginning with "<": the record's document number stands in.
  Line2 l2;
  l2.document = "<12345678";
  const auto r = parse_mrz_pair(LINE1, l2.build());
  ASSERT_TRUE(r);
  EXPECT_EQ(mrz_line2_field(r->lines, 0, 9), std::nullopt);
  EXPECT_EQ(mrz_document_number(*r), "12345678");
}

TEST(MappingMrz, SexText) {
  // The text is trimmed and its case ignored, but it must then be exactly one letter: MM is
  // refused rather than read by its first letter.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"F", "女"},         {"f", "女"},         {"M", "男"},          {" m ", "男"},
      {"<", std::nullopt}, {"X", std::nullopt}, {"MM", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [sex, expected] : cases) {
    SCOPED_TRACE(sex.value_or("(absent)"));
    MrzRecord r;
    r.sex = sex;
    EXPECT_EQ(mrz_sex_text(r), expected);
  }
}

// The repair needs a foothold: at least one column must hold one of the two MRZ numbers, otherwise
// the row stays as it is.
TEST(MappingMrz, FixSwappedNumbers) {
  // MRZ: document number 312345678, personal number A123456789.
  struct Case {
    const char* name;
    std::optional<std::string> passport, id;
    std::optional<std::string> want_passport, want_id;
  };
  // Comparison ignores case and separators, so "a 1234-56789" equals A123456789. The repaired
  // columns receive the plain form, not the text the row had.
  const Case cases[] = {
      {"exchanged numbers are put back", "A123456789", "312345678", "312345678", "A123456789"},
      {"exchanged, written with separators", "a 1234-56789", "312 345 678", "312345678", "A123456789"},
      {"both hold the document number", "312345678", "312345678", "312345678", "A123456789"},
      {"both hold the personal number", "A123456789", "A123456789", "312345678", "A123456789"},
      {"ID misread but not of Taiwan form", "312345678", "Z12345", "312345678", "A123456789"},
      {"ID of Taiwan form is left alone", "312345678", "B123456780", "312345678", "B123456780"},
      {"already right", "312345678", "A123456789", "312345678", "A123456789"},
      {"unrelated numbers", "999999999", "C123456789", "999999999", "C123456789"},
      {"empty row", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // The repair works from a record that failed validation. The record is const, so no case can
  // alter it for the next one.
  const MrzRecord record = invalid_record();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row{{"sex", "男"}};
    if (c.passport) row["passport_number"] = *c.passport;
    if (c.id) row["id_number"] = *c.id;
    fix_swapped_numbers(row, record);
    // The count comes first because operator[] would insert a missing column as an empty string
    // and so hide its absence.
    EXPECT_EQ(row.count("passport_number") ? std::optional(row["passport_number"]) : std::nullopt, c.want_passport);
    EXPECT_EQ(row.count("id_number") ? std::optional(row["id_number"]) : std::nullopt, c.want_id);
    EXPECT_EQ(row["sex"], "男");
  }

  // A personal number that is not of Taiwan form: both columns holding the document number stay.
  Line2 foreign;
  foreign.personal = "X12345";
  // With the default personal number this same row would end with A123456789 in the ID column, as
  // in the third case above. The form of the replacement therefore matters as well as the match.
  RowMap row{{"passport_number", "312345678"}, {"id_number", "312345678"}};
  fix_swapped_numbers(row, invalid_record(foreign));
  EXPECT_EQ(row["id_number"], "312345678");

  // Without a personal number nothing can be told apart.
  Line2 none;
  none.personal = "";
  RowMap swapped{{"passport_number", "A123456789"}, {"id_number", "312345678"}};
  fix_swapped_numbers(swapped, invalid_record(none));
  EXPECT_EQ(swapped["passport_number"], "A123456789");
}

TEST(MappingMrz, MrzMatchesRow) {
  // These four columns are the ones compared. The values differ from the MRZ in form only: two
  // date styles and a lower-case ID letter.
  const RowMap match{{"passport_number", "312345678"},
                     {"date_of_birth", "15 JAN 1990"},
                     {"passport_expiry_date", "2030-01-01"},
                     {"id_number", "a123456789"}};
  struct Case {
    const char* name;
    std::string column;
    std::optional<std::string> value;  // nullopt removes the column
    bool expected;
  };
  // Each failing case alters a single column, so one disagreement is enough. A missing or blank
  // value counts as a disagreement, not as something to skip.
  const Case cases[] = {
      {"all four agree (dates in other forms)", "", std::nullopt, true},
      {"passport number differs", "passport_number", "312345679", false},
      {"birth date differs", "date_of_birth", "1990-01-16", false},
      {"expiry date differs", "passport_expiry_date", "20300102", false},
      {"ID number differs", "id_number", "A123456780", false},
      {"ID number missing", "id_number", std::nullopt, false},
      {"birth date blank", "date_of_birth", "  ", false},
  };
  const MrzRecord record = invalid_record();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row = match;
    if (!c.column.empty()) {
      if (c.value)
        row[c.column] = *c.value;
      else
        row.erase(c.column);
    }
    EXPECT_EQ(mrz_matches_row(row, record), c.expected);
  }
  EXPECT_FALSE(mrz_matches_row(RowMap{}, record));
  // An MRZ without a personal number never matches.
  Line2 none;
  none.personal = "";
  RowMap row = match;
  // The ID number is now absent on both sides, and that still does not count as agreement.
  row.erase("id_number");
  EXPECT_FALSE(mrz_matches_row(row, invalid_record(none)));
  // The result is the same for a valid record, so agreement depends on the values and not on the
  // valid flag.
  EXPECT_TRUE(mrz_matches_row(match, valid_record()));
}
