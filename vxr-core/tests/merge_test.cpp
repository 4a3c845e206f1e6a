// Merging recognised rows into a result table: the person key and the fill rules.
#include <gtest/gtest.h>

#include "project/merge.h"

namespace vxr_core::project {
namespace {

// Stands in for the id source of merge_record. It returns the same id on each call, so a test can
// tell an id the merge handed out from one the row already carried.
std::string next_id() { return "newrow01"; }

// Two rows count as the same person when these three normalised strings agree, so spelling
// variants must collapse to one form here or the merges below would append instead of fill.
TEST(PersonKey, NormalisesNameDateAndSex) {
  struct Case {
    ResultRow row;
    std::string name, dob, sex;
  };
  // Commas, dots, hyphens and the ideographic space act as word separators, runs of them shrink to
  // one space, and letters become upper case: "  wang, xiao-ming " gives "WANG XIAO MING". A date
  // that cannot be read is only trimmed and upper-cased, and so is an unknown sex word such as
  // "MaLe". Absent fields give empty strings.
  const Case cases[] = {
      {{{"english_name", "  wang, xiao-ming "}, {"date_of_birth", "19900305"}, {"sex", "male"}},
       "WANG XIAO MING",
       "19900305",
       "M"},
      {{{"english_name", "Lin.Mei"}, {"date_of_birth", "05 MAR 1990"}, {"sex", "女"}}, "LIN MEI", "19900305", "F"},
      {{{"english_name", "a\u3000b"}, {"date_of_birth", " unknown "}, {"sex", "MaLe"}}, "A B", "UNKNOWN", "MALE"},
      {{{"sex", " f "}}, "", "", "F"},
      {{}, "", "", ""},
  };
  for (const auto& c : cases) {
    auto [name, dob, sex] = person_key(c.row);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(dob, c.dob);
    EXPECT_EQ(sex, c.sex);
  }
}

// Sets just the three fields that person_key reads. The tests add everything else, so a row from
// here has no row_id until one is inserted or the merge assigns it.
ResultRow person(const char* name, const char* dob, const char* sex) {
  return {{"english_name", name}, {"date_of_birth", dob}, {"sex", sex}};
}

// The two rows write name, date and sex differently, yet both reduce to WANG XIAO MING, 19900305
// and M, which is why the permit lands in the existing row.
TEST(MergeRecord, ATravelPermitCompletesThePassportRowOfTheSamePerson) {
  ResultRow passport = person("WANG XIAO MING", "19900305", "M");
  passport.insert({{"row_id", "aaaaaaaa"},
                   {"chinese_name", "王小明"},
                   {"passport_number", "312345678"},
                   {"source_files", "p.jpg"},
                   {"mrz_validated", "true"},
                   {"name_review", "1"}});
  std::vector<ResultRow> rows{passport};
  ResultRow permit = person("Wang, Xiao-Ming", "1990-03-05", "male");
  // The permit brings a conflicting Chinese name and a key the passport row lacks, so one merge
  // shows that filled values are kept, known empty ones are filled and unknown keys are dropped.
  permit.insert({{"chinese_name", "王晓明"},
                 {"taibaozheng_number", "12345678"},
                 {"taibaozheng_source", "t.jpg"},
                 {"source_files", "t.jpg"},
                 {"field_review", "1"},
                 {"extra_key", "x"}});
  merge_record(rows, permit, next_id);
  // A size of 1 proves the permit was merged and not appended. It is an assertion that stops the
  // test because the lines below read the first row.
  ASSERT_EQ(rows.size(), 1u);
  const ResultRow& r = rows[0];
  EXPECT_EQ(r.at("row_id"), "aaaaaaaa");
  EXPECT_EQ(r.at("chinese_name"), "王小明");  // a permit does not replace a filled Chinese name
  EXPECT_EQ(r.at("english_name"), "WANG XIAO MING");
  EXPECT_EQ(r.at("taibaozheng_number"), "12345678");
  EXPECT_EQ(r.at("taibaozheng_source"), "t.jpg");
  // Sources are joined with "|", the row's own first and the incoming one after it.
  EXPECT_EQ(r.at("source_files"), "p.jpg|t.jpg");
  // A review flag survives from either side: this one was set on the passport, the next on the
  // permit.
  EXPECT_EQ(r.at("name_review"), "1");
  EXPECT_EQ(r.at("field_review"), "1");
  EXPECT_EQ(r.at("mrz_validated"), "true");
  EXPECT_EQ(r.count("extra_key"), 0u);
}

TEST(MergeRecord, APassportReplacesTheChineseNameButNeverLowersTheZoneVerdict) {
  ResultRow permit = person("LIN MEI", "19851201", "F");
  permit.insert({{"row_id", "bbbbbbbb"},
                 {"chinese_name", "林美"},
                 {"source_files", "t.jpg"},
                 {"mrz_raw", "L1|L2"},
                 {"mrz_validated", "true"}});
  ResultRow other = person("CHEN YI", "19700101", "M");
  other["row_id"] = "cccccccc";
  // The same permit stands at index 0 and at index 2 with a stranger between them, so the test can
  // show which of two matching rows the merge picks.
  std::vector<ResultRow> rows{permit, other, permit};
  // "01 DEC 1985" normalises to 19851201, the permit's date, so the keys match.
  ResultRow passport = person("LIN MEI", "01 DEC 1985", "F");
  passport.insert({{"chinese_name", "林玫"},
                   {"passport_number", "398765432"},
                   {"source_files", "p2.jpg"},
                   {"mrz_raw", "X|Y"},
                   {"mrz_validated", "false"}});
  merge_record(rows, passport, next_id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].at("chinese_name"), "林玫");
  EXPECT_EQ(rows[0].at("mrz_validated"), "true");  // a later "false" does not replace "true"
  // The zone text follows the verdict. Since "false" ranks below "true", X|Y is refused along with
  // it.
  EXPECT_EQ(rows[0].at("mrz_raw"), "L1|L2");
  // The permit row had no passport number, so this gap is filled even though the incoming zone
  // lost on its verdict.
  EXPECT_EQ(rows[0].at("passport_number"), "398765432");
  EXPECT_EQ(rows[2].at("chinese_name"), "林美");  // only the first row of the person is filled
}

// Two photos of one passport: the verdict on the zone, the zone's lines and the values read from
// it travel together, and a merge only ever raises the verdict (true > manual > false > none).
TEST(MergeRecord, TheZoneVerdictTravelsWithItsZoneAndNeverGoesDown) {
  // The two verdicts are the input and the last four members are what the merged row must hold. An
  // empty verdict means that the photo gave none.
  struct Case {
    const char* what;
    const char* old_verdict;
    const char* new_verdict;
    const char* verdict;
    const char* raw;
    const char* number;
    const char* expiry;
  };
  // The first photo read the zone as A|1 with number 111111111; the second as B|2 with 222222222.
  const Case cases[] = {
      {"false after true: the first photo's zone stays", "true", "false", "true", "A|1", "111111111", "2030.01.01"},
      {"manual after true: the first photo's zone stays", "true", "manual", "true", "A|1", "111111111", "2030.01.01"},
      {"false after manual stays manual", "manual", "false", "manual", "A|1", "111111111", "2030.01.01"},
      {"true after false: the validated zone and its values come in", "false", "true", "true", "B|2", "222222222",
       "2031.02.02"},
      {"true after manual: likewise", "manual", "true", "true", "B|2", "222222222", "2031.02.02"},
      {"manual after false", "false", "manual", "manual", "B|2", "222222222", "2031.02.02"},
      {"true after true: the first photo's zone stays", "true", "true", "true", "A|1", "111111111", "2030.01.01"},
      {"a row without a verdict takes any", "", "false", "false", "B|2", "222222222", "2031.02.02"},
      {"no new verdict changes nothing", "false", "", "false", "A|1", "111111111", "2030.01.01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Dots in the date and 女 for the sex still give the key of the second photo, 19851201 and F,
    // so each case reaches the fill rules.
    ResultRow first = person("LIN, MEI", "1985.12.01", "女");
    first.insert({{"row_id", "dddddddd"},
                  {"mrz_raw", "A|1"},
                  {"passport_number", "111111111"},
                  {"passport_expiry_date", "2030.01.01"},
                  {"id_number", "A123456789"},
                  {"mrz_validated", c.old_verdict}});
    std::vector<ResultRow> rows{first};
    ResultRow second = person("LIN, MEI", "19851201", "F");
    second.insert({{"mrz_raw", "B|2"},
                   {"passport_number", "222222222"},
                   {"passport_expiry_date", "2031.02.02"},
                   {"mrz_validated", c.new_verdict},
                   {"source_files", "p2.jpg"}});
    merge_record(rows, second, next_id);
    ASSERT_EQ(rows.size(), 1u);
    // These four values must come from one photo. False then manual raises the verdict, so B|2,
    // 222222222 and 2031.02.02 arrive together; true then true is no rise, so A|1 and its values
    // all stay. A mixture would pair a verdict with a number it was not given for.
    EXPECT_EQ(rows[0].at("mrz_validated"), c.verdict);
    EXPECT_EQ(rows[0].at("mrz_raw"), c.raw);
    EXPECT_EQ(rows[0].at("passport_number"), c.number);
    EXPECT_EQ(rows[0].at("passport_expiry_date"), c.expiry);
    EXPECT_EQ(rows[0].at("id_number"), "A123456789");  // the new row has none: the old one stays
    // The normalised name serves for comparison only: the key is LIN MEI, but the stored text
    // keeps its comma.
    EXPECT_EQ(rows[0].at("english_name"), "LIN, MEI");
  }
}

// Only the order of the ranks is fixed, not their numbers. A verdict spelt in another case ranks
// like no verdict at all, so it could never displace a known one.
TEST(MergeRecord, VerdictRanks) {
  EXPECT_GT(mrz_validated_rank("true"), mrz_validated_rank("manual"));
  EXPECT_GT(mrz_validated_rank("manual"), mrz_validated_rank("false"));
  EXPECT_GT(mrz_validated_rank("false"), mrz_validated_rank(""));
  EXPECT_EQ(mrz_validated_rank("TRUE"), mrz_validated_rank(""));  // compared exactly
}

TEST(MergeRecord, IncompleteKeysAndNewPeopleAreAppended) {
  std::vector<ResultRow> rows{person("A B", "19900101", "M")};
  // Name and sex match the first row, but the empty date leaves the key incomplete, and an
  // incomplete key must not merge two people by chance.
  merge_record(rows, person("A B", "", "M"), next_id);
  merge_record(rows, person("C D", "19900101", "M"), next_id);
  ResultRow with_id = person("E F", "19900101", "F");
  with_id["row_id"] = "";
  merge_record(rows, with_id, next_id);
  ASSERT_EQ(rows.size(), 4u);
  // The appended rows came without a row_id, so the merge took one from next_id.
  EXPECT_EQ(rows[1].at("row_id"), "newrow01");
  EXPECT_EQ(rows[2].at("row_id"), "newrow01");
  EXPECT_EQ(rows[3].at("row_id"), "");  // an existing key is kept even when empty
}

// Two photos of one person whose English names disagree, one flagged for its name: the row keys
// on the unflagged photo's names, in either order; without a shared number or Chinese name, with
// a number that differs, or with both or neither flagged, the photos stay apart.
TEST(MergeRecord, PhotosThatDisagreeOnTheNameKeyOnTheUnflaggedOne) {
  // Date and sex are fixed and normalise to the same 20010308 and M as in the permit helper, so
  // only the English name and its flag vary between passport photos.
  const auto passport = [](const char* english, const char* review) {
    ResultRow r = person(english, "2001.03.08", "男");
    r.insert({{"chinese_name", "黃宇翔"},
              {"passport_number", "312345678"},
              {"id_number", "A123456789"},
              {"passport_source", "p.jpg"},
              {"source_files", "p.jpg"},
              {"mrz_validated", "true"},
              {"name_review", review}});
    return r;
  };
  // A permit row carries no passport number or ID number, so the Chinese name is the only thing
  // that can link it to a passport whose English name differs.
  const auto permit = [](const char* english, const char* chinese, const char* review) {
    ResultRow r = person(english, "20010308", "M");
    r.insert({{"chinese_name", chinese},
              {"taibaozheng_number", "12345678"},
              {"taibaozheng_source", "t.jpg"},
              {"source_files", "t.jpg"},
              {"name_review", review}});
    return r;
  };
  // The permit's simplified 黄 meets the passport's 黃 through the conversion the merge is given.
  ChineseNameMerge names;
  // Find and replace work on bytes, so the length replaced is that of the whole encoded character,
  // not 1. A name without 黄 is returned as it came.
  names.permit_name_form = [](const std::string& name) {
    std::string out = name;
    if (const auto at = out.find("黄"); at != std::string::npos) out.replace(at, std::string("黄").size(), "黃");
    return PermitNameForm{out, false};
  };
  int checked = 0;
  // The hook counts its calls and leaves the row alone, so the name_review values checked below
  // come from the merge itself.
  names.check_names = [&checked](ResultRow&) { ++checked; };

  struct Case {
    const char* what;
    ResultRow first, second;
    std::size_t rows;
    const char* english;  // of the first row
    const char* review;
  };
  // In the twins case date and sex agree, but 黄宇轩 converts to 黃宇轩, which is not 黃宇翔, so nothing
  // links the rows and both stay. In the first case 黄宇翔 converts to the passport's name, and the
  // unflagged permit supplies the English one.
  const Case cases[] = {
      {"flagged passport first", passport("HUANG, U-HSIANG", "1"), permit("HUANG, YU-HSIANG", "黄宇翔", ""), 1,
       "HUANG, YU-HSIANG", ""},
      {"flagged passport second", permit("HUANG, YU-HSIANG", "黄宇翔", ""), passport("HUANG, U-HSIANG", "1"), 1,
       "HUANG, YU-HSIANG", ""},
      {"two passport photos, the same number", passport("HUANG, YU-HSIANG", ""), passport("HUANG, YU-HSLANG", "1"), 1,
       "HUANG, YU-HSIANG", ""},
      {"both unflagged", passport("HUANG, U-HSIANG", ""), permit("HUANG, YU-HSIANG", "黄宇翔", ""), 2,
       "HUANG, U-HSIANG", ""},
      {"both flagged", passport("HUANG, U-HSIANG", "1"), permit("HUANG, YU-HSIANG", "黄宇翔", "1"), 2,
       "HUANG, U-HSIANG", "1"},
      {"another Chinese name: twins", passport("HUANG, U-HSIANG", "1"), permit("HUANG, YU-HSUAN", "黄宇轩", ""), 2,
       "HUANG, U-HSIANG", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ResultRow> rows;
    // The first call meets an empty table and appends. The second decides between filling that row
    // and adding another.
    merge_record(rows, c.first, next_id, names);
    merge_record(rows, c.second, next_id, names);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows[0]["english_name"], c.english);
    EXPECT_EQ(rows[0]["name_review"], c.review);
    if (c.rows == 1) {
      EXPECT_EQ(rows[0]["chinese_name"], "黃宇翔");  // the passport's, as the usual rules give it
      // The order is that of merging, not of document type: the permit-first case gives
      // t.jpg|p.jpg. Two passport photos with the same source give p.jpg|p.jpg, as repeats are not
      // removed.
      EXPECT_EQ(rows[0]["source_files"], c.first.at("source_files") + "|" + c.second.at("source_files"));
    }
  }
  EXPECT_GT(checked, 0) << "the merged row's names are checked";

  // Another passport number is another person, whatever the Chinese name.
  std::vector<ResultRow> rows{passport("HUANG, YU-HSIANG", "")};
  // Chinese name, ID number, date and sex all agree and just this row is flagged, so the differing
  // passport number alone must keep the rows apart.
  ResultRow other = passport("HUANG, YU-HSLANG", "1");
  other["passport_number"] = "398765432";
  merge_record(rows, other, next_id, names);
  EXPECT_EQ(rows.size(), 2u);
}

TEST(MergeRecord, RandomRowIdsAreEightLowerCaseHexDigits) {
  const std::string a = random_row_id(), b = random_row_id();
  for (const auto& id : {a, b}) {
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Eight hex digits allow about 4.3 billion ids, so two equal draws in a row would be a very rare
  // accident and point to a generator that repeats itself.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vxr_core::project
