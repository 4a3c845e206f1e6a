// map_engine_output: source columns, the MRZ step, names, exchanged numbers and review flags.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "processing/recognize.h"
#include "recognition/mapping.h"
#include "support/mrz_fixture.h"

using namespace zelvor_app::recognition;
using mapping_test::Line2;
using mapping_test::mrz_line1;
using vxr_core::engine::DocType;
using MrzLines = std::optional<std::pair<std::string, std::string>>;

namespace {

// This line agrees with the English name in passport_fields, so a case starts from a consistent
// passport and shows the effect of what it changes.
const std::string LINE1 = mrz_line1("TWN", "CHEN", "TA<WEI");

// A passport reading whose fields are complete and agree with the default MRZ fixture.
RowMap passport_fields() {
  // The dates are in printed form, unlike the dotted form taken from the MRZ, so a test can tell
  // which source a date came from.
  return {{"chinese_name", "陳大偉"},
          {"english_name", "CHEN, TA-WEI"},
          {"date_of_birth", "15 JAN 1990"},
          {"passport_expiry_date", "01 JAN 2030"},
          {"passport_issue_date", "02 JAN 2020"},
          {"passport_number", "312345678"},
          {"id_number", "A123456789"},
          {"sex", "男"}};
}

// Keeps a missing column apart from a blank one, and looks it up with find because operator[]
// cannot be used on a const row.
std::optional<std::string> get(const RowMap& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

TEST(MappingOutput, ServesAsTheRowMapperOfARecognitionRun) {
  // The assignment is a check in itself: it compiles only while the function's signature fits the
  // mapper type used by a recognition run.
  const zelvor_app::RowMapper mapper = &map_engine_output;
  const RowMap row = mapper(DocType::Taibaozheng, RowMap{{"chinese_name", "陳大偉"}}, std::nullopt, "x.jpg");
  EXPECT_EQ(get(row, "source_files"), "x.jpg");
}

TEST(MappingOutput, OtherDocumentTypesComeBackUnchanged) {
  for (DocType t : {DocType::IdCard, DocType::Undetermined}) {
    // The row carries a visible name and the call below passes a readable MRZ, yet neither is
    // touched and not even a source column is added.
    const RowMap fields{{"id_number", "A123456789"}, {"english_name_visible", "X"}};
    EXPECT_EQ(map_engine_output(t, fields, MrzLines({LINE1, Line2{}.build()}), "abcd1234.jpg"), fields);
  }
}

TEST(MappingOutput, PassportWithoutMrz) {
  const RowMap row = map_engine_output(DocType::Passport, passport_fields(), std::nullopt, "abcd1234.jpg");
  EXPECT_EQ(get(row, "source_files"), "abcd1234.jpg");
  EXPECT_EQ(get(row, "passport_source"), "abcd1234.jpg");
  // Only the source column of the document's own type is written.
  EXPECT_EQ(get(row, "taibaozheng_source"), std::nullopt);
  EXPECT_EQ(get(row, "mrz_raw"), std::nullopt);
  // Without an MRZ the column is absent; "false" is kept for a zone that was read but not
  // confirmed.
  EXPECT_EQ(get(row, "mrz_validated"), std::nullopt);
  EXPECT_EQ(get(row, "name_review"), std::nullopt);
  EXPECT_EQ(get(row, "field_review"), std::nullopt);
  EXPECT_EQ(get(row, "doc_type_review"), std::nullopt);  // 9-digit passport number
}

TEST(MappingOutput, MrzRawKeepsLineLengths) {
  // Forty characters are above the 28 needed for a record, but the composite check digit at index
  // 43 is cut off.
  const std::string l2 = Line2{}.build().substr(0, 40);
  const RowMap row =
      map_engine_output(DocType::Passport, passport_fields(), MrzLines({"P<TWNCHEN<<TA<WEI", l2}), "a.jpg");
  EXPECT_EQ(get(row, "mrz_raw"), "P<TWNCHEN<<TA<WEI" + std::string(27, '<') + "|" + l2);
  // A short line 2 never validates and, its personal number lost, never matches the row; the
  // nine-digit passport number and the valid Taiwan ID still make it "manual" in the end.
  EXPECT_EQ(get(row, "mrz_validated"), "manual");
  // The late agreement needs both numbers, so without the ID number the same zone ends as "false".
  RowMap no_id = passport_fields();
  no_id.erase("id_number");
  EXPECT_EQ(
      get(map_engine_output(DocType::Passport, no_id, MrzLines({"P<TWNCHEN<<TA<WEI", l2}), "a.jpg"), "mrz_validated"),
      "false");
}

TEST(MappingOutput, ValidMrzWinsOverOcr) {
  RowMap fields = passport_fields();
  // Only the last digit differs from the MRZ. A filled column is therefore overwritten by a valid
  // zone, not merely completed.
  fields["passport_number"] = "312345670";  // OCR misread
  fields["date_of_birth"] = "";
  fields["nationality"] = "中華民國";
  Line2 l2;
  l2.sex = "<";
  const RowMap row = map_engine_output(DocType::Passport, fields, MrzLines({LINE1, l2.build()}), "a.jpg");
  EXPECT_EQ(get(row, "mrz_validated"), "true");
  EXPECT_EQ(get(row, "passport_number"), "312345678");
  EXPECT_EQ(get(row, "date_of_birth"), "1990.01.15");
  // The row already held this date as 01 JAN 2030; the dotted form shows that it was replaced by
  // the MRZ value.
  EXPECT_EQ(get(row, "passport_expiry_date"), "2030.01.01");
  EXPECT_EQ(get(row, "id_number"), "A123456789");
  EXPECT_EQ(get(row, "sex"), "男");                // MRZ sex "<" leaves the row's value
  EXPECT_EQ(get(row, "nationality"), "中華民國");  // never copied from the MRZ
  EXPECT_EQ(get(row, "field_review"), std::nullopt);
}

TEST(MappingOutput, EnglishNameFromMrz) {
  struct Case {
    const char* name;
    std::string line1;
    std::string nationality;
    std::optional<std::string> english_before;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"TWN given names hyphenated", LINE1, "TWN", std::nullopt, "CHEN, TA-WEI"},
      {"other nationality keeps the space", LINE1, "USA", "  ", "CHEN, TA WEI"},
      {"filled english name is kept", LINE1, "TWN", "CHEN, DA WEI", "CHEN, DA WEI"},
      {"surname only", mrz_line1("TWN", "CHEN", ""), "TWN", std::nullopt, "CHEN"},
      {"three given names", mrz_line1("TWN", "CHEN", "A<B<C"), "TWN", std::nullopt, "CHEN, A-B-C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap fields = passport_fields();
    fields.erase("english_name");
    fields.erase("chinese_name");
    if (c.english_before) fields["english_name"] = *c.english_before;
    Line2 l2;
    l2.nationality = c.nationality;
    const RowMap row = map_engine_output(DocType::Passport, fields, MrzLines({c.line1, l2.build()}), "a.jpg");
    EXPECT_EQ(get(row, "english_name"), c.expected);
  }
}

TEST(MappingOutput, InvalidMrz) {
  struct Case {
    const char* name;
    // Each edit changes a fresh copy of the complete passport fields, so cases do not affect one
    // another.
    std::function<void(RowMap&)> edit;
    std::string want_validated;
    std::optional<std::string> want_passport, want_id;
  };
  // Agreement is tried first, after the repair of exchanged numbers. If it fails, a nine-digit
  // passport number with a valid Taiwan ID still gives "manual". A123456789 passes the checksum: A
  // stands for 10 and contributes 1, the next eight digits weighted 8 down to 1 add 120, and the
  // final 9 makes 130, a multiple of ten. A123456780 stops at 121 and fails, so that row ends as
  // "false".
  const Case cases[] = {
      {"row agrees: manual", [](RowMap&) {}, "manual", "312345678", "A123456789"},
      {"exchanged numbers are repaired, then agree",
       [](RowMap& r) {
         r["passport_number"] = "A123456789";
         r["id_number"] = "312345678";
       },
       "manual", "312345678", "A123456789"},
      {"birth date disagrees: false (9 digits + bad ID)",
       [](RowMap& r) {
         r["date_of_birth"] = "1991-01-15";
         r["id_number"] = "A123456780";
       },
       "false", "312345678", "A123456780"},
      {"late agreement: 9 digits and valid Taiwan ID", [](RowMap& r) { r["date_of_birth"] = "1991-01-15"; }, "manual",
       "312345678", "A123456789"},
      // Values copied from the failed zone confirm nothing: "false", and no late agreement.
      {"blank passport number filled from the MRZ",
       [](RowMap& r) {
         r["passport_number"] = " ";
         r["id_number"] = "";
       },
       "false", "312345678", "A123456789"},
      {"blank columns only: existing ID kept",
       [](RowMap& r) {
         r.erase("passport_number");
         r["id_number"] = "B987654321";
       },
       "false", "312345678", "B987654321"},
  };
  Line2 l2;
  l2.break_composite = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap fields = passport_fields();
    c.edit(fields);
    const RowMap row = map_engine_output(DocType::Passport, fields, MrzLines({LINE1, l2.build()}), "a.jpg");
    EXPECT_EQ(get(row, "mrz_validated"), c.want_validated);
    EXPECT_EQ(get(row, "passport_number"), c.want_passport);
    EXPECT_EQ(get(row, "id_number"), c.want_id);
  }

  // A personal number without the Taiwan ID form is not copied into a blank ID column.
  Line2 foreign = l2;
  foreign.personal = "X1234567";
  RowMap fields = passport_fields();
  fields.erase("passport_number");
  fields.erase("id_number");
  RowMap row = map_engine_output(DocType::Passport, fields, MrzLines({LINE1, foreign.build()}), "a.jpg");
  EXPECT_EQ(get(row, "id_number"), std::nullopt);
  // The document number is filled in although the personal number beside it was refused; the two
  // columns are decided separately.
  EXPECT_EQ(get(row, "passport_number"), "312345678");
  EXPECT_EQ(get(row, "field_review"), "1");  // required ID number missing

  // Unparsable lines still give mrz_raw and "false".
  row = map_engine_output(DocType::Passport, passport_fields(), MrzLines({"garbage", "short"}), "a.jpg");
  // Seven characters and 37 fillers make 44, while the second line is stored at its own length.
  EXPECT_EQ(get(row, "mrz_raw"), "garbage" + std::string(37, '<') + "|short");
  EXPECT_EQ(get(row, "mrz_validated"), "manual");  // late agreement: 9-digit number + valid Taiwan ID
  // With eight digits and no ID number the late agreement is out of reach, and the number's length
  // raises the document type flag.
  row = map_engine_output(DocType::Passport, RowMap{{"passport_number", "12345678"}}, MrzLines({"x", "y"}), "a.jpg");
  EXPECT_EQ(get(row, "mrz_validated"), "false");
  EXPECT_EQ(get(row, "doc_type_review"), "1");
}

TEST(MappingOutput, ExchangedNumbersWithoutMrz) {
  struct Case {
    const char* name;
    std::string passport, id;
    std::string want_passport, want_id;
    std::optional<std::string> corrected, field_review;
  };
  // Without an MRZ the exchange is decided by shape: the passport column must have the Taiwan ID
  // form and the ID column exactly nine digits. The checksum is not part of that decision, so
  // A123456780 is moved and then flagged for review. With only eight digits in the ID column both
  // values stay and no correction is recorded.
  const Case cases[] = {
      {"valid ID in passport column", "A123456789", "312345678", "312345678", "A123456789", "passport_id_swapped",
       std::nullopt},
      {"bad checksum is flagged", "A123456780", "312345678", "312345678", "A123456780", "passport_id_swapped", "1"},
      {"eight-digit ID number: nothing exchanged", "A123456789", "31234567", "A123456789", "31234567", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap fields = passport_fields();
    fields["passport_number"] = c.passport;
    fields["id_number"] = c.id;
    const RowMap row = map_engine_output(DocType::Passport, fields, std::nullopt, "a.jpg");
    EXPECT_EQ(get(row, "passport_number"), c.want_passport);
    EXPECT_EQ(get(row, "id_number"), c.want_id);
    EXPECT_EQ(get(row, "field_corrected"), c.corrected);
    EXPECT_EQ(get(row, "field_review"), c.field_review);
  }
}

TEST(MappingOutput, NamesOnThePassportPath) {
  RowMap fields = passport_fields();
  fields["english_name"] = "CHEN, TA WEI";
  fields["english_name_visible"] = "CHEN, TA-WEI";
  // This name contradicts CHEN, so the candidate has to be chosen before the names are matched; in
  // the other order the row would be flagged.
  fields["chinese_name"] = "王小明";
  fields["chinese_name_candidates"] = std::string("王小明\x1F") + "陳大偉";
  // A flag that came in with the fields must be cleared once the names agree.
  fields["name_review"] = "1";
  const RowMap row = map_engine_output(DocType::Passport, fields, MrzLines({LINE1, Line2{}.build()}), "a.jpg");
  EXPECT_EQ(get(row, "english_name"), "CHEN, TA-WEI");
  EXPECT_EQ(get(row, "chinese_name"), "陳大偉");
  EXPECT_EQ(get(row, "english_name_visible"), std::nullopt);
  EXPECT_EQ(get(row, "chinese_name_candidates"), std::nullopt);
  EXPECT_EQ(get(row, "name_review"), std::nullopt);

  // The mapper returned a new row, so fields still holds 王小明. Without candidates nothing replaces
  // it, and 王 does not fit CHEN.
  fields.erase("chinese_name_candidates");
  const RowMap mismatch = map_engine_output(DocType::Passport, fields, std::nullopt, "a.jpg");
  EXPECT_EQ(get(mismatch, "name_review"), "1");
}

TEST(MappingOutput, TravelPermit) {
  // DAWEI is one word spelling both given-name characters, so the name check at the end finds
  // nothing to flag although there are three characters and two words.
  const RowMap fields{
      {"chinese_name", "陳大偉"},          {"english_name", "CHEN, DAWEI"},         {"date_of_birth", "1990-01-15"},
      {"taibaozheng_number", "123456789"}, {"taibaozheng_valid_until", "20300101"}, {"english_name_visible", "kept"}};
  const RowMap row = map_engine_output(DocType::Taibaozheng, fields, std::nullopt, "p.png");
  EXPECT_EQ(get(row, "source_files"), "p.png");
  EXPECT_EQ(get(row, "taibaozheng_source"), "p.png");
  EXPECT_EQ(get(row, "passport_source"), std::nullopt);
  // The same column is removed for a passport, so code that handles rows of both types cannot
  // assume it is gone.
  EXPECT_EQ(get(row, "english_name_visible"), "kept");  // only consumed on the passport path
  EXPECT_EQ(get(row, "field_review"), "1");
  EXPECT_EQ(get(row, "doc_type_review"), "1");
  EXPECT_EQ(get(row, "name_review"), std::nullopt);
}
