// The rule driver on whole recognised-line lists: a Taiwan passport page and a travel permit
// give their exact output maps; forced types and the not-a-document answer.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/rules/passport.h"
#include "engine/rules/rules.h"
#include "mrz/td3.h"
#include "year_override.h"

using namespace vxr_core::engine;

namespace {

const std::string L1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
const std::string L2 = "3123456785TWN9001158F3001019A223456781<<<<44";

// The lines PP-OCR gives for the data page of a Taiwan passport, in reading order.
const std::vector<std::string> PASSPORT_LINES = {
    "中華民國",
    "REPUBLIC OF CHINA",
    "護照 PASSPORT",
    "型式/Type 國碼/Code 護照號碼/Passport No.",
    "P TWN 312345678",
    "姓名/Name",
    "LIN, MEI-HUA",
    "臺灣",
    "國籍/Nationality",
    "REPUBLIC OF CHINA",
    "出生日期/Date of birth 15 JAN 1990",
    "身分證統一編號/Personal Id. No. A223456781",
    "發照日期/Date of issue 01 JAN 2020",
    "效期截止日期/Date of expiry 01 JAN 2030",
    "持照人簽名/Holder's signature",
    "林美華",
    "外交部",
    L1,
    L2,
};

// The lines of the front of a travel permit, in reading order.
const std::vector<std::string> PERMIT_LINES = {
    "台湾居民来往大陆通行证",
    "姓名",
    "王小明",
    "WANG, XIAOMING",
    "出生日期 1990.01.15",
    "性别",
    "男",
    "有效期限 2020.01.01-2030.01.01",
    "签发机关 公安部出入境管理局",
    "签发地点 福建",
    "签发次数",
    "01",
    "12345678",
};

EngineOutput expect_output(const EngineResult& r) {
  EXPECT_TRUE(std::holds_alternative<EngineOutput>(r));
  if (!std::holds_alternative<EngineOutput>(r)) return {};
  return std::get<EngineOutput>(r);
}

}  // namespace

TEST(RulesDriver, TaiwanPassportPage) {
  vxr_test::ScopedYear year(2026);
  EngineOutput out = expect_output(fields_from_lines(PASSPORT_LINES, 2, FORCED_TYPE_NONE));
  EXPECT_EQ(out.doc_type, DocType::Passport);
  const std::map<std::string, std::string> expected = {
      {"chinese_name", "林美華"},
      {"chinese_name_candidates", "林美華"},
      {"english_name_visible", "LIN, MEI-HUA"},
      {"country_code_visible", "TWN"},  // from the type, code and number line
      // every printed line in Latin letters, upper-cased, for the name check of the mapping
      {"page_latin_lines",
       "REPUBLIC OF CHINA\x1f護照 PASSPORT\x1f型式/TYPE 國碼/CODE 護照號碼/PASSPORT NO.\x1fP TWN 312345678"
       "\x1f姓名/NAME\x1fLIN, MEI-HUA\x1f國籍/NATIONALITY\x1fREPUBLIC OF CHINA"
       "\x1f出生日期/DATE OF BIRTH 15 JAN 1990\x1f身分證統一編號/PERSONAL ID. NO. A223456781"
       "\x1f發照日期/DATE OF ISSUE 01 JAN 2020\x1f效期截止日期/DATE OF EXPIRY 01 JAN 2030"
       "\x1f持照人簽名/HOLDER'S SIGNATURE"},
  };
  EXPECT_EQ(out.fields, expected);
  ASSERT_TRUE(out.mrz_lines.has_value());
  EXPECT_EQ(out.mrz_lines->first, L1);
  EXPECT_EQ(out.mrz_lines->second, L2);

  vxr_core::mrz::MrzRecord rec = vxr_core::mrz::parse_mrz_td3(out.mrz_lines->first, out.mrz_lines->second);
  EXPECT_TRUE(rec.valid);
  EXPECT_EQ(rec.document_number, "312345678");
  EXPECT_EQ(rec.surname, "LIN");
  EXPECT_EQ(rec.given_names, "MEI HUA");
  EXPECT_EQ(rec.birth_date, "1990.01.15");
  EXPECT_EQ(rec.expiry_date, "2030.01.01");
  EXPECT_EQ(rec.personal_number, "A223456781");
}

TEST(RulesDriver, TravelPermit) {
  EngineOutput out = expect_output(fields_from_lines(PERMIT_LINES, 2, FORCED_TYPE_NONE));
  EXPECT_EQ(out.doc_type, DocType::Taibaozheng);
  EXPECT_FALSE(out.mrz_lines.has_value());
  const std::map<std::string, std::string> expected = {
      {"english_name", "WANG, XIAOMING"},
      {"chinese_name", "王小明"},
      {"sex", "男"},
      {"taibaozheng_valid_from", "20200101"},
      {"taibaozheng_valid_until", "20300101"},
      {"date_of_birth", "19900115"},
      {"taibaozheng_number", "12345678"},
      {"taibaozheng_issue_count", "01"},
      {"taibaozheng_issuing_place", "福建"},
  };
  EXPECT_EQ(out.fields, expected);
}

// The lines' boxes reach the permit rules: with them the issue count is the number under its
// label, not the stray one beside it that comes first in reading order.
TEST(RulesDriver, BoxesPlaceTheIssueCount) {
  const std::vector<std::string> lines = {"台湾居民来往大陆通行证", "签发次数", "9", "01"};
  const std::vector<LineBox> boxes = {
      {100, 50, 599, 89}, {600, 400, 719, 429}, {760, 401, 779, 430}, {605, 445, 644, 474}};
  const auto count = [](const EngineOutput& out) {
    auto it = out.fields.find("taibaozheng_issue_count");
    return it == out.fields.end() ? std::string() : it->second;
  };
  EXPECT_EQ(count(expect_output(fields_from_lines(lines, 1, FORCED_TYPE_NONE, boxes))), "01");
  EXPECT_EQ(count(expect_output(fields_from_lines(lines, 1, FORCED_TYPE_NONE))), "9");
}

// The lines the recogniser marked as holding a character it could not read reach the rules: the
// Chinese names taken from them are listed under their own key, for the mapping to flag.
TEST(RulesDriver, NamesFromUnreadLinesAreMarked) {
  const auto unread_names = [](const EngineResult& r) {
    const EngineOutput out = expect_output(r);
    auto it = out.fields.find(rules::CHINESE_NAME_UNREAD);
    return it == out.fields.end() ? std::optional<std::string>() : it->second;
  };
  const std::vector<std::string> passport = {"護照", "鄭恩", "王小明", "CHENG, EN-CHIEH"};
  const struct {
    const char* what;
    std::vector<std::size_t> unread;
    std::optional<std::string> names;
  } passport_cases[] = {
      {"nothing marked", {}, std::nullopt},
      {"the first candidate", {1}, "鄭恩"},
      {"the second candidate", {2}, "王小明"},
      {"both, in reading order", {2, 1}, "鄭恩\x1f王小明"},
      {"lines that give no name", {0, 3}, std::nullopt},
  };
  for (const auto& c : passport_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(unread_names(fields_from_lines(passport, 2, FORCED_TYPE_NONE, {}, c.unread)), c.names);
  }
  const std::vector<std::string> permit = {"台湾居民来往大陆通行证", "王小明", "郑恩", "ZHENG, ENJIE"};
  EXPECT_EQ(unread_names(fields_from_lines(permit, 2, FORCED_TYPE_NONE, {}, {2})), "郑恩");
  EXPECT_EQ(unread_names(fields_from_lines(permit, 2, FORCED_TYPE_NONE, {}, {1})), std::nullopt)
      << "the name taken lies nearest above the English name";
}

TEST(RulesDriver, ForcedTypes) {
  struct Case {
    const char* what;
    const std::vector<std::string>* lines;
    std::uint8_t detected, forced;
    DocType type;
    bool has_mrz;
  };
  const Case cases[] = {
      {"permit forced on a passport", &PASSPORT_LINES, 0, 1, DocType::Taibaozheng, false},
      {"passport forced on a permit", &PERMIT_LINES, 1, 0, DocType::Passport, false},
      {"identity card", &PASSPORT_LINES, 0, 2, DocType::IdCard, false},
      {"undetermined", &PERMIT_LINES, 1, 3, DocType::Undetermined, false},
      {"passport decided from the text", &PASSPORT_LINES, 1, FORCED_TYPE_NONE, DocType::Passport, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutput out = expect_output(fields_from_lines(*c.lines, c.detected, c.forced));
    EXPECT_EQ(out.doc_type, c.type);
    EXPECT_EQ(out.mrz_lines.has_value(), c.has_mrz);
    if (c.type == DocType::IdCard || c.type == DocType::Undetermined) {
      EXPECT_TRUE(out.fields.empty());
    }
  }
  // The permit rules on a passport page read what fits their patterns: the printed English name
  // and the first name-like line below it (no line above it qualifies); no 8-digit run, no date.
  EngineOutput swapped = expect_output(fields_from_lines(PASSPORT_LINES, 0, 1));
  const std::map<std::string, std::string> expected = {{"english_name", "LIN, MEI-HUA"}, {"chinese_name", "臺灣"}};
  EXPECT_EQ(swapped.fields, expected);
}

TEST(RulesDriver, NoLines) {
  struct Case {
    const char* what;
    std::uint8_t detected, forced;
    bool not_target;
    DocType type;
  };
  const Case cases[] = {
      {"no guess", 2, FORCED_TYPE_NONE, true, DocType::Passport},
      {"passport guess", 0, FORCED_TYPE_NONE, false, DocType::Passport},
      {"permit guess", 1, FORCED_TYPE_NONE, false, DocType::Taibaozheng},
      {"forced passport without a guess", 2, 0, false, DocType::Passport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineResult r = fields_from_lines({}, c.detected, c.forced);
    if (c.not_target) {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).kind, RecognitionError::Kind::NotTargetDocument);
      EXPECT_EQ(std::get<RecognitionError>(r).display(), "not a target document");
      continue;
    }
    EngineOutput out = expect_output(r);
    EXPECT_EQ(out.doc_type, c.type);
    EXPECT_TRUE(out.fields.empty());
    EXPECT_FALSE(out.mrz_lines.has_value());
  }
}
