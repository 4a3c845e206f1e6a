// Rows from pages the recogniser misread: the recognised lines of one photo, as the recogniser
// returns them in reading order, through the document rules and the mapping to the result row,
// with its values and review flags. Each case names what the row held before these rules were
// mended, and what it holds now.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/rules/rules.h"
#include "project/merge.h"
#include "recognition/mapping.h"
#include "recognition/row_check_routines.h"
#include "results/result_rows.h"
#include "support/mrz_fixture.h"
#include "support/row_from_lines.h"

using namespace zelvor_app::recognition;
using mapping_test::Line2;
using mapping_test::mrz_line1;
using mapping_test::row_of;
using vxr_core::engine::EngineOutput;

namespace {

using Expected = std::map<std::string, std::optional<std::string>>;

struct Case {
  const char* what;
  const char* before;  // the row these lines gave before, in short
  std::vector<std::string> lines;
  Expected expected;                     // columns of the row; nullopt: the column is absent
  std::vector<std::size_t> unread = {};  // lines the recogniser marked as holding a character it could not read
};

void check(const Case& c) {
  SCOPED_TRACE(std::string(c.what) + " (before: " + c.before + ")");
  const RowMap row = row_of(c.lines, c.unread);
  for (const auto& [column, want] : c.expected) {
    SCOPED_TRACE(column);
    auto it = row.find(column);
    EXPECT_EQ(it == row.end() ? std::nullopt : std::optional(it->second), want);
  }
}

// A Taiwan passport of 陳家豪, CHEN CHIA-HAO, whose zone line 2 passes every check.
const std::string L1 = mrz_line1("TWN", "CHEN", "CHIA<HAO");
const std::string L2 = Line2{}.build();

std::string line1_as_read(const char* names) { return mrz_line1("TWN", names, ""); }

}  // namespace

TEST(MappingMisreadPages, EnglishNameAgainstAMisreadZoneLine1) {
  Line2 usa;
  usa.nationality = "USA";
  usa.personal = "";
  const Case cases[] = {
      {"O and I read as 0 and 1 in the zone",
       "CHEN, CH1A-HA0",
       {"中華民國", "陳家豪", "CHEN, CHIA-HAO", line1_as_read("CHEN<<CH1A<HA0"), L2},
       {{"english_name", "CHEN, CHIA-HAO"},
        {"name_review", std::nullopt},
        {"mrz_validated", "true"},
        {"passport_number", "312345678"}}},
      {"letters dropped in the filler run",
       "CHEN, CHIA-HA without a flag",
       {"陳家豪", "CHEN, CHIA-HAO", line1_as_read("CHEN<<CHIA<HA"), L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
      {"filler split lost",
       "CHENCHIA, HAO",
       {"陳家豪", "CHEN, CHIA-HAO", line1_as_read("CHENCHIA<<HAO"), L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", std::nullopt}}},
      {"a letter read as another: printed name, flagged",
       "CHEN, CHIA-HAD without a flag",
       {"陳家豪", "CHEN, CHIA-HAO", line1_as_read("CHEN<<CHIA<HAD"), L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", "1"}, {"mrz_validated", "true"}}},
      {"printed name read with lower-case letters",
       "CHEN, CH1A-HA0",
       {"陳家豪", "Chen, Chia-Hao", line1_as_read("CHEN<<CH1A<HA0"), L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", std::nullopt}}},
      {"no printed name: a digit in the zone name is written as its letter and flagged",
       "CHEN, CHIA-HA0 without a flag",
       {"陳家豪", line1_as_read("CHEN<<CHIA<HA0"), L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", "1"}}},
      {"a zone digit stands for its letter: 0 is O, so a printed D is a misreading",
       "CHEN, CHIA-HAD without a flag (the digit matched any letter)",
       {"陳家豪", "CHEN, CHIA-HAD", line1_as_read("CHEN<<CHIA<HA0"), L2},
       {{"english_name", "CHEN, CHIA-HAD"}, {"name_review", "1"}}},
      {"zone and page agree",
       "the same",
       {"陳家豪", "CHEN, CHIA-HAO", L1, L2},
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
      {"a place of birth is no name",
       "the same: SMITH, JOHN",
       {"PASSPORT", "SMITH", "JOHN", "TEXAS, U.S.A.", mrz_line1("USA", "SMITH", "JOHN"), usa.build()},
       {{"english_name", "SMITH, JOHN"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
  };
  for (const Case& c : cases) check(c);
}

// Zone line 1 of a Taiwan passport that lost letters to blanks: the issuing state is no longer
// TWN, or the name field starts with a filler. Line 2 still passes, so only the printed name can
// tell what the name is.
TEST(MappingMisreadPages, BrokenZoneLine1DoesNotVouchForTheName) {
  const std::string name = "李小涵";
  const std::string printed = "LI, HSIAO-HAN";
  Line2 bdr;
  bdr.nationality = "BDR";
  bdr.personal = "";
  const Case cases[] = {
      {"state and name lost letters, printed name read",
       "LI HA, verified, no flag",
       {name, printed, "P<TN<<LI<HA" + std::string(33, '<'), L2},
       {{"english_name", printed}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
      {"name field starts with a filler, printed name read",
       "LI, HSIAO-HAN (the same), no flag",
       {name, printed, "P<TWN<LI<<HSIAO<HAN" + std::string(25, '<'), L2},
       {{"english_name", printed}, {"name_review", std::nullopt}}},
      {"the zone's remnant holds a letter the printed name has not",
       "WU HA, no flag",
       {name, printed, "P<TN<<WU<HA" + std::string(33, '<'), L2},
       {{"english_name", printed}, {"name_review", "1"}}},
      {"no printed name: the zone's remnant stays, flagged",
       "LI HA, verified, no flag",
       {name, "P<TN<<LI<HA" + std::string(33, '<'), L2},
       {{"english_name", "LI HA"}, {"name_review", "1"}, {"mrz_validated", "true"}}},
      {"an intact line 1 needs no printed name",
       "the same",
       {name, mrz_line1("TWN", "LI", "HSIAO<HAN"), L2},
       {{"english_name", printed}, {"name_review", std::nullopt}}},
      {"another state's line 1 may differ from line 2's nationality",
       "the same: MUELLER, HANS, the place line is no name",
       {"PASSPORT", "MUELLER", "HANS", "BERLIN, GERMANY", mrz_line1("D<<", "MUELLER", "HANS"), bdr.build()},
       {{"english_name", "MUELLER, HANS"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
  };
  for (const Case& c : cases) check(c);
}

// With the printed name taken over the broken zone line, the passport and the permit of one
// person share their English name, date of birth and sex, and end in one row.
TEST(MappingMisreadPages, PassportWithBrokenZoneLine1MergesWithItsPermit) {
  std::vector<vxr_core::project::ResultRow> rows;
  const RowMap passport = row_of({"李小涵", "LI, HSIAO-HAN", "P<TN<<LI<HA" + std::string(33, '<'), L2});
  const RowMap permit = row_of(
      {"台湾居民来往大陆通行证", "李小涵", "LI, HSIAO-HAN", "男", "1990.01.15", "2020.01.01-2030.01.01", "12345678"});
  ASSERT_EQ(permit.count("taibaozheng_number"), 1u);
  vxr_core::project::merge_record(rows, vxr_core::project::ResultRow(passport.begin(), passport.end()));
  vxr_core::project::merge_record(rows, vxr_core::project::ResultRow(permit.begin(), permit.end()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["taibaozheng_number"], "12345678");
  EXPECT_EQ(rows[0]["passport_number"], "312345678");
}

TEST(MappingMisreadPages, HeadingsAndProseAreNoFields) {
  const std::string prose = "THIS PASSPORT IS VALID FOR ALL COUNTRIES";
  const std::string fillers(44, '<');
  const Case cases[] = {
      {"heading read as 中华民國, the name not read",
       "chinese_name 中华民國 without a flag",
       {"中华民國", "PASSPORT", "CHEN, CHIA-HAO", L1, L2},
       {{"chinese_name", std::nullopt}, {"english_name", "CHEN, CHIA-HAO"}, {"mrz_validated", "true"}}},
      {"heading read as 中華民国, no English name to pick the name by",
       "chinese_name 中華民国",
       {"中華民国", "護照", "陳家豪"},
       {{"chinese_name", "陳家豪"}}},
      {"a sentence above zone line 2, line 1 not read",
       "english_name ASSPORTISVALIDFORALLCOUNTRIES",
       {"陳家豪", prose, L2},
       {{"english_name", std::nullopt}, {"mrz_raw", fillers + "|" + L2}, {"passport_number", "312345678"}}},
      {"a footer below the zone",
       "zone line 2 as line 1, the footer as line 2: false, numbers from the footer",
       {"陳家豪", "CHEN, CHIA-HAO", L1, L2, prose},
       {{"mrz_raw", L1 + "|" + L2},
        {"mrz_validated", "true"},
        {"date_of_birth", "1990.01.15"},
        {"passport_number", "312345678"}}},
  };
  for (const Case& c : cases) check(c);
}

// A zone that fails its checks fills the blank columns, but nothing confirmed those values: they
// stay unconfirmed ("false", so the page shows the MRZ banner and keeps them editable).
TEST(MappingMisreadPages, ValuesCopiedFromAFailedZoneAreNotConfirmed) {
  Line2 broken;
  broken.break_composite = true;
  const std::string short_line2 = L2.substr(0, 40);
  const Case cases[] = {
      {"composite check digit misread",
       "manual: numbers locked, exported as 已人工修正",
       {"陳家豪", "CHEN, CHIA-HAO", L1, broken.build()},
       {{"mrz_validated", "false"},
        {"passport_number", "312345678"},
        {"id_number", "A123456789"},
        {"doc_type_review", std::nullopt}}},
      {"line 2 cut short",
       "manual",
       {"陳家豪", "CHEN, CHIA-HAO", L1, short_line2},
       {{"mrz_validated", "false"}, {"passport_number", "312345678"}, {"mrz_raw", L1 + "|" + short_line2}}},
      {"zone passes", "true", {"陳家豪", "CHEN, CHIA-HAO", L1, L2}, {{"mrz_validated", "true"}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(MappingMisreadPages, TravelPermitIssueCount) {
  const Case cases[] = {
      {"a stray number above the label",
       "issue count 3",
       {"中华人民共和国", "台湾居民来往大陆通行证", "3", "王小明", "WANG, XIAOMING", "签发次数", "02", "12345678"},
       {{"taibaozheng_issue_count", "02"}, {"taibaozheng_number", "12345678"}, {"chinese_name", "王小明"}}},
      {"no label read",
       "the first short number",
       {"台湾居民来往大陆通行证", "王小明", "WANG, XIAOMING", "01", "12345678"},
       {{"taibaozheng_issue_count", "01"}}},
  };
  for (const Case& c : cases) check(c);
}

// Zones that cannot vouch for the row, and one that is mended: the review flag and the verdict.
TEST(MappingMisreadPages, ZonesThatCannotVouchForTheRow) {
  std::string misread_fillers = L2;
  misread_fillers.replace(40, 2, "55");  // weighted 5 × 7 + 5 × 3: every check digit still holds
  const std::string one_filler_short = L2.substr(0, 38) + L2.substr(39);
  const Case cases[] = {
      {"a Taiwan page whose zone was not read",
       "only the names; every number blank",
       {"中華民國", "REPUBLIC OF CHINA", "PASSPORT", "陳家豪", "CHEN, CHIA-HAO", "312345678", "A123456789",
        "15 JAN 1990", "09 MAR 2022", "01 JAN 2030", "M"},
       {{"passport_number", "312345678"},
        {"id_number", "A123456789"},
        {"date_of_birth", "1990.01.15"},
        {"passport_expiry_date", "2030.01.01"},
        {"sex", "男"},
        {"field_review", "1"},
        {"mrz_validated", std::nullopt},
        {"mrz_raw", std::nullopt},
        {"printed_passport_number", std::nullopt},
        {"printed_sex", std::nullopt}}},
      {"a page of another state whose zone was not read",
       "only the names",
       {"PASSPORT", "SMITH, JOHN", "312345678", "15 JAN 1990", "01 JAN 2030"},
       {{"passport_number", std::nullopt}, {"field_review", "1"}, {"mrz_validated", std::nullopt}}},
      {"fillers misread as digits that the check digits pass",
       "true, no flag",
       {"陳家豪", "CHEN, CHIA-HAO", L1, misread_fillers},
       {{"mrz_validated", "true"}, {"field_review", "1"}}},
      {"K misread for fillers in the names' tail",
       "true, no flag",
       {"陳家豪", "CHEN, CHIA-HAO", L1.substr(0, 30) + "K" + L1.substr(31), L2},
       {{"mrz_validated", "true"}, {"field_review", "1"}}},
      {"line 2 read one filler short",
       "false, numbers unconfirmed",
       {"陳家豪", "CHEN, CHIA-HAO", L1, one_filler_short},
       {{"mrz_validated", "true"}, {"mrz_raw", L1 + "|" + L2}, {"field_review", std::nullopt}}},
      {"a clean zone",
       "true",
       {"陳家豪", "CHEN, CHIA-HAO", L1, L2},
       {{"mrz_validated", "true"}, {"field_review", std::nullopt}}},
  };
  for (const Case& c : cases) check(c);
}

// A name passes as verified only when another reading agrees with it: a line 1 that cannot be
// right (its issuing state on no list, a name field out of the TD3 shape) does not vouch for its
// name, a printed word a letter or two away from the zone's puts it in doubt, and so does a
// Taiwan given-name syllable that is no spelling of its character.
TEST(MappingMisreadPages, NamesThatNoOtherReadingConfirms) {
  Line2 svk;
  svk.nationality = "SVK";
  svk.personal = "";
  Line2 uto;
  uto.nationality = "UTO";
  uto.personal = "";
  Line2 usa;
  usa.nationality = "USA";
  usa.personal = "";
  const std::string specimen = mrz_line1("SVK", "SPECIMEN", "VZOR");
  const std::string eriksson = mrz_line1("UTO", "ERIKSSON", "ANNA<MARIA");
  const Case cases[] = {
      {"a misread state code, no printed name",
       "SPECIMEN, VZOR, true, no flag",
       {"PASSPORT", mrz_line1("SVX", "SPECIMEN", "VZOR"), svk.build()},
       {{"english_name", "SPECIMEN, VZOR"}, {"name_review", "1"}, {"mrz_validated", "true"}}},
      {"a misread state code, the printed name agrees",
       "the same, no flag",
       {"PASSPORT", "ERIKSSON, ANNA MARIA", mrz_line1("UT0", "ERIKSSON", "ANNA<MARIA"), uto.build()},
       {{"english_name", "ERIKSSON, ANNA MARIA"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
      {"a misread state code, a place of birth is the only comma line",
       "MUELLER, HANS, no flag",
       {"PASSPORT", "BERLIN, GERMANY", mrz_line1("DE<", "MUELLER", "HANS"), usa.build()},
       {{"english_name", "MUELLER, HANS"}, {"name_review", "1"}}},
      {"a letter inside the closing filler",
       "SPECIMEN, VZOR  A, true, no flag",
       {"PASSPORT", "SPECIMEN", "VZOR", mrz_line1("SVK", "SPECIMEN", "VZOR<<A"), svk.build()},
       {{"name_review", "1"}, {"mrz_validated", "true"}}},
      {"digits in the name, no printed name",
       "NGUYEN, ANNA MAR1A, flagged",
       {"PASSPORT", mrz_line1("USA", "NGUYEN", "ANNA<MAR1A"), usa.build()},
       {{"english_name", "NGUYEN, ANNA MARIA"}, {"name_review", "1"}}},
      {"a Taiwan syllable starting with a vowel that is no spelling of its character",
       "HUANG, U-HSIANG, no flag",
       {"黃宇翔", mrz_line1("TWN", "HUANG", "U<HSIANG"), L2},
       {{"english_name", "HUANG, U-HSIANG"}, {"name_review", "1"}}},
      {"the letter after the filler lost",
       "TSAI, A-TING, no flag",
       {"蔡雅婷", mrz_line1("TWN", "TSAI", "A<TING"), L2},
       {{"english_name", "TSAI, A-TING"}, {"name_review", "1"}}},
      {"a Taiwan syllable starting with Y that is no spelling of its character",
       "TSAI, YI-TING, no flag",
       {"蔡雅婷", mrz_line1("TWN", "TSAI", "YI<TING"), L2},
       {{"english_name", "TSAI, YI-TING"}, {"name_review", "1"}}},
      {"a printed surname one letter away from the zone's",
       "ERIKSSON, ANNA MARIA, no flag",
       {"PASSPORT", "ERIKSSEN", "ANNA MARIA", eriksson, uto.build()},
       {{"english_name", "ERIKSSON, ANNA MARIA"}, {"name_review", "1"}}},
      {"a printed word far from every word of the name is no near-copy",
       "the same",
       {"PASSPORT", "SPECIMEN", "VZOR", mrz_line1("SVK", "SPECIMEN", "VZOROVA"), svk.build()},
       {{"name_review", std::nullopt}}},
      {"line 1 read as both zone lines",
       "passport number P, simplified Chinese name",
       {"陈家豪", "CHEN, CHIA-HAO", L1, L1},
       {{"passport_number", std::nullopt},
        {"chinese_name", "陳家豪"},
        {"english_name", "CHEN, CHIA-HAO"},
        {"mrz_validated", "false"}}},
      {"line 1 read twice above line 2",
       "line 1 taken as line 2",
       {"陈家豪", "CHEN, CHIA-HAO", L1, L1, L2},
       {{"passport_number", "312345678"}, {"chinese_name", "陳家豪"}, {"mrz_validated", "true"}}},
  };
  for (const Case& c : cases) check(c);
}

// The recogniser lacks 傑 (and other traditional forms of names): it gives that character's
// place to the blank, or to a lookalike it is not sure of, and marks the line. A name read from a
// marked line lacks a character or holds a guess however whole it looks, and is flagged.
TEST(MappingMisreadPages, NamesWithACharacterTheRecogniserCouldNotRead) {
  const std::string cheng = mrz_line1("TWN", "CHENG", "EN<CHIEH");
  const Case cases[] = {
      {"傑 read as a lookalike",
       "鄭恩休, CHENG, EN-CHIEH, true, no flag",
       {"鄭恩休", "CHENG, EN-CHIEH", cheng, L2},
       {{"chinese_name", "鄭恩休"},
        {"english_name", "CHENG, EN-CHIEH"},
        {"name_review", "1"},
        {"mrz_validated", "true"},
        {"chinese_name_unread", std::nullopt}},
       {0}},
      {"傑 lost to the blank",
       "鄭恩, flagged for its two characters",
       {"鄭恩", "CHENG, EN-CHIEH", cheng, L2},
       {{"chinese_name", "鄭恩"}, {"name_review", "1"}},
       {0}},
      {"傑 lost on a page whose English name was not read",
       "李儀, no flag",
       {"護照", "TWN", "李儀"},
       {{"chinese_name", "李儀"}, {"english_name", std::nullopt}, {"name_review", "1"}},
       {2}},
      {"the unread line is not the name taken",
       "the same",
       {"持照人簽名", "王小明", "陳家豪", "CHEN, CHIA-HAO", L1, L2},
       {{"chinese_name", "陳家豪"}, {"name_review", std::nullopt}},
       {1}},
      {"the name taken is the unread one",
       "陳家豪, no flag",
       {"持照人簽名", "王小明", "陳家豪", "CHEN, CHIA-HAO", L1, L2},
       {{"chinese_name", "陳家豪"}, {"name_review", "1"}},
       {2}},
      {"an unread line that is no name",
       "the same",
       {"中華民國照 REPUBLIC OF CHINA", "陳家豪", "CHEN, CHIA-HAO", L1, L2},
       {{"chinese_name", "陳家豪"}, {"name_review", std::nullopt}},
       {0}},
      {"a travel permit's name",
       "郑恩, ZHENG, ENJIE, no flag",
       {"台湾居民来往大陆通行证", "郑恩", "ZHENG, ENJIE", "男", "1990.01.15", "2020.01.01-2030.01.01", "12345678"},
       {{"chinese_name", "郑恩"}, {"name_review", "1"}, {"chinese_name_unread", std::nullopt}},
       {1}},
  };
  for (const Case& c : cases) check(c);
  // The result view's re-check of the stored rows keeps the flag until the name is edited.
  const auto checks = recognition_row_checks();
  for (const Case& c : {cases[0], cases[2]}) {
    SCOPED_TRACE(c.what);
    const RowMap row = row_of(c.lines, c.unread);
    EXPECT_EQ(zelvor_app::results::result_view_row(vxr_core::project::ResultRow(row.begin(), row.end()),
                                                   checks)["name_review"],
              "1");
  }
  // The same lines without the mark: nothing tells the names are not whole.
  EXPECT_EQ(row_of({"鄭恩休", "CHENG, EN-CHIEH", cheng, L2}).count("name_review"), 0u);
  EXPECT_EQ(row_of({"護照", "TWN", "李儀"}).count("name_review"), 0u);
}

// Right names on real-looking pages carry no flag: the checks above must not fire on them.
TEST(MappingMisreadPages, RightNamesAreNotFlagged) {
  Line2 uto;
  uto.nationality = "UTO";
  uto.personal = "";
  Line2 deu;
  deu.nationality = "DEU";
  deu.personal = "";
  Line2 usa;
  usa.nationality = "USA";
  usa.personal = "";
  const std::vector<std::string> taiwan_page = {"中華民國", "REPUBLIC OF CHINA", "護照 PASSPORT", "P", "TWN"};
  const auto page = [&](std::vector<std::string> more) {
    std::vector<std::string> lines = taiwan_page;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  const Case cases[] = {
      {"a Taiwan page",
       "the same",
       page({"陳家豪", "CHEN, CHIA-HAO", "15 JAN 1990", "TAIWAN", L1, L2}),
       {{"english_name", "CHEN, CHIA-HAO"}, {"name_review", std::nullopt}}},
      {"a Taiwan syllable starting with Y",
       "the same",
       page({"黃宇翔", "HUANG, YU-HSIANG", mrz_line1("TWN", "HUANG", "YU<HSIANG"), L2}),
       {{"english_name", "HUANG, YU-HSIANG"}, {"name_review", std::nullopt}}},
      {"Wade-Giles forms of syllables without an initial",
       "the same",
       page({"林怡彥", mrz_line1("TWN", "LIN", "I<YEN"), L2}),
       {{"english_name", "LIN, I-YEN"}, {"name_review", std::nullopt}}},
      {"a Taiwan page without its printed name",
       "the same",
       page({"蔡雅婷", "TAIPEI CITY", mrz_line1("TWN", "TSAI", "YA<TING"), L2}),
       {{"english_name", "TSAI, YA-TING"}, {"name_review", std::nullopt}}},
      {"ICAO's specimen",
       "the same",
       {"UTOPIA", "PASSPORT", "ERIKSSON", "ANNA MARIA", "UTOPIAN", "12 AUG 1974", "ZENITH",
        mrz_line1("UTO", "ERIKSSON", "ANNA<MARIA"), uto.build()},
       {{"english_name", "ERIKSSON, ANNA MARIA"}, {"name_review", std::nullopt}, {"mrz_validated", "true"}}},
      {"a German page",
       "the same",
       {"REISEPASS", "PASSPORT", "MUSTERMANN", "ERIKA", "DEUTSCH", "BERLIN", mrz_line1("D<<", "MUSTERMANN", "ERIKA"),
        deu.build()},
       {{"english_name", "MUSTERMANN, ERIKA"}, {"name_review", std::nullopt}}},
      {"a page whose printed names were not read",
       "the same",
       {"PASSPORT", "UNITED STATES OF AMERICA", mrz_line1("USA", "SMITH", "JOHN<MICHAEL"), usa.build()},
       {{"english_name", "SMITH, JOHN MICHAEL"}, {"name_review", std::nullopt}}},
  };
  for (const Case& c : cases) check(c);
}
