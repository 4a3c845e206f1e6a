// The travel-permit field rules: names, sex, the validity pair and the birth date, the permit
// number, the issue count and the issuing province.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/rules/taibaozheng.h"

using namespace vxr_core::engine;
using namespace vxr_core::engine::rules;

namespace {

// Returns a copy of the value, or nullopt when the key is absent. A field that is present but
// empty therefore differs from one that was not set, and a case that expects nullopt demands that
// the key is missing.
std::optional<std::string> field(const EngineOutput& out, const std::string& key) {
  auto it = out.fields.find(key);
  if (it == out.fields.end()) return std::nullopt;
  return it->second;
}

using Fields = std::map<std::string, std::string>;

// The entries of `out.fields` under the given keys.
Fields pick(const EngineOutput& out, std::initializer_list<const char*> keys) {
  Fields f;
  // Absent keys are left out rather than stored as empty strings, so comparing the result with an
  // expected map also checks that no other listed key was set. Fields outside the list go
  // unnoticed.
  for (const char* k : keys)
    if (auto v = field(out, k)) f[k] = *v;
  return f;
}

}  // namespace

TEST(RulesPermit, CollectDates) {
  struct Case {
    const char* line;
    std::vector<std::string> dates;
  };
  // Dates come back as eight bare digits in the order they stand on the line. After a match the
  // scan goes on behind it: 16 digits give two dates, while 9 digits give one and leave a single
  // digit that is too short. Separators may stand between year, month and day but not inside the
  // year.
  const Case cases[] = {
      {"2020.01.01-2030.01.01", {"20200101", "20300101"}},
      {"有效期限 2020.01.01 - 2030.01.01", {"20200101", "20300101"}},
      {"1990/01/15", {"19900115"}},
      {"1990年01月15日", {}},                          // stops at the year character
      {"2020010120300101", {"20200101", "20300101"}},  // 16 digits in a row
      {"199001151", {"19900115"}},                     // 9 digits: the first eight
      {"21900115", {}},                                // no date start at 0; "1900" at 1 runs short
      {"1990011", {}},
      {"x19900115y", {"19900115"}},
      {"20 20 01 01", {}},  // "20 2" is not four digits at the start
      {"2020 01 01", {"20200101"}},
      {"１９９０0115", {}},  // full-width digits do not start a date
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The vectors are compared whole, so the order and the number of dates count as well as their
    // text.
    EXPECT_EQ(collect_permit_dates(c.line), c.dates);
  }
}

TEST(RulesPermit, DatePairsAndBirthDate) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Fields expected;
  };
  // A line with two or more dates sets the validity pair, and a line with exactly one is a
  // candidate for the birth date. The first candidate that equals neither end of the pair wins.
  // With the singles 20200101 and 19900115 and the pair 20200101–20300101, the first is passed
  // over and 19900115 is taken. Singles may stand above the pair, so the choice depends on all
  // lines, not only those read so far.
  const Case cases[] = {
      {"pair on one line, birth alone",
       {"1990.01.15", "2020.01.01-2030.01.01"},
       {{"taibaozheng_valid_from", "20200101"},
        {"taibaozheng_valid_until", "20300101"},
        {"date_of_birth", "19900115"}}},
      {"pair split over two lines is two singles", {"2020.01.01", "2030.01.01"}, {{"date_of_birth", "20200101"}}},
      {"single equal to the validity start is skipped",
       {"2020.01.01", "1990.01.15", "2020.01.01-2030.01.01"},
       {{"taibaozheng_valid_from", "20200101"},
        {"taibaozheng_valid_until", "20300101"},
        {"date_of_birth", "19900115"}}},
      {"only singles equal to the pair",
       {"2030.01.01", "2020.01.01-2030.01.01"},
       {{"taibaozheng_valid_from", "20200101"}, {"taibaozheng_valid_until", "20300101"}}},
      {"later pair replaces the earlier",
       {"2010.01.01-2020.01.01", "2020.01.01-2030.01.01"},
       {{"taibaozheng_valid_from", "20200101"}, {"taibaozheng_valid_until", "20300101"}}},
      {"three dates on a line: the first two",
       {"2020.01.01 2030.01.01 2040.01.01"},
       {{"taibaozheng_valid_from", "20200101"}, {"taibaozheng_valid_until", "20300101"}}},
      {"Chinese date characters: no date", {"1990年1月15日"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutput out = apply_taibaozheng_rules(c.lines);
    // Only the three date keys are compared. The same lines may set other fields without failing a
    // case.
    EXPECT_EQ(pick(out, {"taibaozheng_valid_from", "taibaozheng_valid_until", "date_of_birth"}), c.expected);
  }
}

TEST(RulesPermit, NumberAndIssueCount) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> number;
    std::optional<std::string> count;
  };
  // The number is a run of exactly eight ASCII digits that does not look like a date; it may share
  // its line with other text. The count is stricter: the whole line, spaces aside, must be one or
  // two digits. In {"9", label, "广东", "01", "7"} the search starts below the label, passes over
  // "广东" and stops at "01"; "9" would matter only if no count followed the label.
  const Case cases[] = {
      {"plain number", {"12345678"}, "12345678", std::nullopt},
      {"number after a label", {"证件号码12345678"}, "12345678", std::nullopt},
      {"date run skipped", {"19900115", "20200101", "87654321"}, "87654321", std::nullopt},
      {"9 digits skipped", {"123456789"}, std::nullopt, std::nullopt},
      {"digits split by a space", {"1234 5678"}, std::nullopt, std::nullopt},
      {"second run on a line", {"20200101 11223344"}, "11223344", std::nullopt},
      {"begins with 21 is taken", {"21000000"}, "21000000", std::nullopt},
      {"full-width digit ends a run", {"1234５678"}, std::nullopt, std::nullopt},
      {"issue count of two digits", {"签发次数", "01"}, std::nullopt, "01"},
      {"issue count of one digit", {"3"}, std::nullopt, "3"},
      {"three digits are no count", {"001"}, std::nullopt, std::nullopt},
      {"count with spaces around", {" 2 "}, std::nullopt, "2"},
      {"count and label together is no count", {"次数 02"}, std::nullopt, std::nullopt},
      {"count after the label wins over a stray number above", {"5", "签发次数", "02"}, std::nullopt, "02"},
      {"traditional label", {"12", "簽發次數", "03"}, std::nullopt, "03"},
      {"first count-shaped line after the label", {"9", "签发地点 签发次数", "广东", "01", "7"}, std::nullopt, "01"},
      {"nothing after the label: first count anywhere", {"4", "签发次数", "广东"}, std::nullopt, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutput out = apply_taibaozheng_rules(c.lines);
    // Both fields are checked in each case, so a number must not leak into the count, nor a count
    // into the number.
    EXPECT_EQ(field(out, "taibaozheng_number"), c.number);
    EXPECT_EQ(field(out, "taibaozheng_issue_count"), c.count);
  }
}

// With the lines' boxes, the issue count is the number printed nearest below its label; numbers
// above the label, beside it on its row, or far from it are strays (a page number, a number on a
// patch that preprocessing painted white) and never the count.
TEST(RulesPermit, IssueCountNearestBelowItsLabel) {
  struct Placed {
    const char* text;
    // Left, top, right and bottom in pixels, with right and bottom inclusive: a label from 600 to
    // 719 is 719 − 600 + 1 = 120 pixels wide.
    LineBox box;
  };
  struct Case {
    const char* what;
    std::vector<Placed> lines;  // in reading order
    std::optional<std::string> count;
  };
  // The label: 120 × 30 pixels at (600, 400).
  const LineBox label{600, 400, 719, 429};
  // Position outweighs plain distance. The stray "7" ends 2 pixels above the label, yet "02",
  // starting 21 pixels below it, wins. "6" starts 16 pixels below but ends 101 pixels left of the
  // label, so it loses to "06", which is 21 pixels below and within the label's width. A number
  // 171 pixels down is too far. Once a label with a box is found, there is no fallback to numbers
  // elsewhere; that applies only without a label.
  const Case cases[] = {
      {"directly below", {{"签发次数", label}, {"01", {610, 440, 649, 469}}}, "01"},
      {"a nearer stray above the label loses",
       {{"7", {610, 380, 629, 398}}, {"签发次数", label}, {"02", {610, 450, 649, 479}}},
       "02"},
      {"a stray beside the label on its row loses, though it comes first after the label",
       {{"签发次数", label}, {"9", {740, 402, 759, 428}}, {"03", {600, 445, 639, 474}}},
       "03"},
      {"the nearer of two numbers below",
       {{"签发次数", label}, {"04", {600, 440, 639, 469}}, {"5", {620, 480, 639, 509}}},
       "04"},
      {"one straight below beats a vertically nearer one off to the side",
       {{"签发次数", label}, {"6", {480, 445, 499, 474}}, {"06", {640, 450, 679, 479}}},
       "06"},
      {"traditional label, count on the next row of a two-label line",
       {{"簽發地點 簽發次數", {300, 400, 719, 429}}, {"福建", {300, 440, 359, 469}}, {"08", {640, 440, 679, 469}}},
       "08"},
      {"nothing below: no count, though a number lies above", {{"3", {610, 300, 629, 329}}, {"签发次数", label}}, {}},
      {"a number far below is no count", {{"签发次数", label}, {"12", {610, 600, 649, 629}}}, {}},
      {"a number far to the side below is no count", {{"签发次数", label}, {"12", {100, 440, 139, 469}}}, {}},
      {"only a number beside the label: no count", {{"签发次数", label}, {"01", {730, 400, 769, 429}}}, {}},
      {"without a label: the first count-shaped line anywhere",
       {{"4", {100, 100, 119, 129}}, {"05", {600, 440, 639, 469}}},
       "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    std::vector<LineBox> boxes;
    for (const Placed& p : c.lines) {
      // Text and box are appended together, so index i means the same line in both vectors, which
      // is the pairing the rules rely on.
      lines.emplace_back(p.text);
      boxes.push_back(p.box);
    }
    EXPECT_EQ(field(apply_taibaozheng_rules(lines, boxes), "taibaozheng_issue_count"), c.count);
  }
}

// Boxes that do not match the lines one for one are not used: reading order decides.
TEST(RulesPermit, IssueCountIgnoresBoxesOfAnotherCount) {
  const std::vector<std::string> lines = {"签发次数", "9", "01"};
  // Two boxes for three lines leave "01" without a position. By reading order, "9" is the first
  // count-shaped line after the label.
  const std::vector<LineBox> boxes = {{600, 400, 719, 429}, {610, 440, 629, 469}};
  EXPECT_EQ(field(apply_taibaozheng_rules(lines, boxes), "taibaozheng_issue_count"), "9");
}

TEST(RulesPermit, IssuingPlace) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> place;
  };
  // Lines are tried from the top, and the first one naming a province decides: "福建省" beats "上海"
  // below it. Within one line the order of the province table decides, so "北京 广东" gives "广东"
  // although "北京" stands first. The answer is the bare name in the script it was printed in: "福建省"
  // loses its suffix, and "廣東" is not turned into simplified characters.
  const Case cases[] = {
      {"simplified", {"签发地点", "广东"}, "广东"},
      {"traditional", {"簽發地點 廣東"}, "廣東"},
      {"table order decides within a line", {"北京 广东"}, "广东"},
      {"first line naming one", {"福建省", "上海"}, "福建"},
      {"three-character names", {"黑龍江"}, "黑龍江"},
      {"inner Mongolia traditional", {"內蒙古"}, "內蒙古"},
      {"inner Mongolia simplified", {"内蒙古自治区"}, "内蒙古"},
      {"Ningxia traditional", {"寧夏"}, "寧夏"},
      {"Shaanxi traditional", {"陝西"}, "陝西"},
      {"none", {"台湾"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(field(apply_taibaozheng_rules(c.lines), "taibaozheng_issuing_place"), c.place);
  }
}

TEST(RulesPermit, NamesAndSex) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Fields expected;
  };
  // An English name needs a comma, hyphen or full stop and at least three characters. It anchors
  // the Chinese name: the nearest fitting line above it is taken, then the first one below, and
  // without an anchor simply the first in the list. So {"陳一", "王小明", "WANG, XIAOMING"} gives
  // "王小明". Provinces and label words do not qualify. The sex must fill its line, spaces aside, so
  // "性别 女" is passed over and the "女" below it is taken.
  const Case cases[] = {
      {"name above the English name",
       {"王小明", "WANG, XIAOMING", "李大同"},
       {{"chinese_name", "王小明"}, {"english_name", "WANG, XIAOMING"}}},
      {"nearest name above wins",
       {"陳一", "王小明", "WANG, XIAOMING"},
       {{"chinese_name", "王小明"}, {"english_name", "WANG, XIAOMING"}}},
      {"English name first: first name line below",
       {"WANG, XIAOMING", "王小明", "李大同"},
       {{"chinese_name", "王小明"}, {"english_name", "WANG, XIAOMING"}}},
      {"no English name: first name line", {"王小明", "李大同"}, {{"chinese_name", "王小明"}}},
      {"province is never the name",
       {"广东", "王小明"},
       {{"chinese_name", "王小明"}, {"taibaozheng_issuing_place", "广东"}}},
      {"label words are never the name", {"性別", "台灣居民", "王小明"}, {{"chinese_name", "王小明"}}},
      {"hyphen only: unchanged", {"WANG-XIAOMING"}, {{"english_name", "WANG-XIAOMING"}}},
      {"full stop splits", {"WANG.XIAOMING"}, {{"english_name", "WANG, XIAOMING"}}},
      {"capitals and spaces only: not a name", {"WANG XIAOMING"}, {}},
      {"too short", {"W-"}, {}},
      {"three characters", {"W-X"}, {{"english_name", "W-X"}}},
      {"sex with spaces around", {" 男 "}, {{"sex", "男"}}},
      {"sex with its label: not taken", {"性别 女", "女"}, {{"sex", "女"}}},
      {"sex with label only", {"性別男"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutput out = apply_taibaozheng_rules(c.lines);
    // The issuing place is among the keys so that the province case can show where the line went:
    // into the place and not into the name.
    EXPECT_EQ(pick(out, {"chinese_name", "english_name", "sex", "taibaozheng_issuing_place"}), c.expected);
  }
}

TEST(RulesPermit, EmptyInput) {
  // Without lines the document type is still set, while the field map stays empty instead of
  // holding keys with empty values.
  EngineOutput out = apply_taibaozheng_rules({});
  EXPECT_EQ(out.doc_type, DocType::Taibaozheng);
  EXPECT_TRUE(out.fields.empty());
  EXPECT_FALSE(out.mrz_lines.has_value());
}
