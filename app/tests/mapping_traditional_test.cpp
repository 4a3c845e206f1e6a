// Traditional characters of Taiwan passport names: the conversion table made from OpenCC's
// character data, the conversion of a passport row's Chinese name (never a permit's), the review
// flag it sets and how that flag lives on in the result view and through edits, and the fuller
// name a permit gives a passport whose name lost a character.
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
#include "recognition/traditional.h"
#include "results/result_rows.h"
#include "support/mrz_fixture.h"
#include "support/row_from_lines.h"

using namespace zelvor_app::recognition;
using mapping_test::Line2;
using mapping_test::mrz_line1;
using mapping_test::row_of;
using vxr_core::engine::EngineOutput;
using vxr_core::project::ResultRow;

namespace {

std::optional<std::string> column(const RowMap& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace

TEST(TraditionalNames, CharacterByCharacter) {
  struct Case {
    const char* read;
    const char* printed;
    bool doubtful;
  };
  const Case cases[] = {
      // One traditional form: replaced, no doubt (forms the recogniser lacks among them).
      {"黄家豪", "黃家豪", false},
      {"张凯", "張凱", false},
      {"吴蕭卢吕邓", "吳蕭盧呂鄧", false},
      {"为", "為", false},  // the form used in Taiwan, not OpenCC's 爲
      // Already traditional, or no Han character: unchanged.
      {"陳大偉", "陳大偉", false},
      {"林 美玲 (1)", "林 美玲 (1)", false},
      // Several forms, the read one not among them: the usual form, doubtful.
      {"发", "發", true},
      {"钟", "鍾", true},
      // Several forms, the read one among them: kept; doubtful where another is more usual.
      {"于美玲", "于美玲", true},
      {"余承翰", "余承翰", true},
      {"范文", "范文", true},
      {"杰", "杰", true},
      {"叶", "叶", true},
      {"游", "游", true},
      {"台", "台", true},
      {"云", "云", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    const auto converted = to_taiwan_traditional(c.read);
    EXPECT_EQ(converted.text, c.printed);
    EXPECT_EQ(converted.doubtful, c.doubtful);
  }
  EXPECT_EQ(traditional_forms(U'钟'), (std::vector<char32_t>{U'鍾', U'鐘', U'鈡'}));
  EXPECT_TRUE(traditional_forms(U'陳').empty());
  EXPECT_TRUE(has_doubtful_traditional_form("鍾家豪"));
  EXPECT_TRUE(has_doubtful_traditional_form("于美玲"));
  EXPECT_FALSE(has_doubtful_traditional_form("黃家豪"));
}

TEST(TraditionalNames, OnTaiwanPassportRowsOnly) {
  const std::string L2 = Line2{}.build();
  Line2 usa;
  usa.nationality = "USA";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> chinese_name, name_review;
  };
  const Case cases[] = {
      {"zone nationality TWN",
       {"黄家豪", "HUANG, CHIA-HAO", mrz_line1("TWN", "HUANG", "CHIA<HAO"), L2},
       "黃家豪",
       std::nullopt},
      {"a guessed form keeps its flag past the name check",
       {"钟家豪", "CHUNG, CHIA-HAO", mrz_line1("TWN", "CHUNG", "CHIA<HAO"), L2},
       "鍾家豪",
       "1"},
      {"the picked candidate is converted",
       {"持照人簽名", "王小明", "黄家豪", "HUANG, CHIA-HAO", mrz_line1("TWN", "HUANG", "CHIA<HAO"), L2},
       "黃家豪",
       std::nullopt},
      {"no zone: the page's country code", {"護照", "TWN", "黄家豪", "HUANG, CHIA-HAO"}, "黃家豪", std::nullopt},
      {"no zone and no country code", {"護照", "黄家豪", "HUANG, CHIA-HAO"}, "黄家豪", std::nullopt},
      {"another nationality",
       {"黄家豪", "HUANG, CHIA-HAO", mrz_line1("USA", "HUANG", "CHIA<HAO"), usa.build()},
       "黄家豪",
       std::nullopt},
      {"a travel permit",
       {"台湾居民来往大陆通行证", "钟家豪", "ZHONG, JIAHAO", "男", "1990.01.15", "2020.01.01-2030.01.01", "12345678"},
       "钟家豪",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RowMap row = row_of(c.lines);
    EXPECT_EQ(column(row, "chinese_name"), c.chinese_name);
    EXPECT_EQ(column(row, "name_review"), c.name_review);
    EXPECT_EQ(column(row, "country_code_visible"), std::nullopt);
  }
}

// The result view re-runs the Chinese-English check on stored rows; a flag whose reason is still
// in the names survives it, and the view names the field in doubt.
TEST(TraditionalNames, FlagSurvivesTheResultViewUntilTheNameIsEdited) {
  const auto checks = recognition_row_checks();
  const std::string zone = mrz_line1("TWN", "CHUNG", "CHIA<HAO") + "|" + Line2{}.build();
  const std::string broken = "P<TN<<LI<HA" + std::string(33, '<') + "|" + Line2{}.build();
  Line2 uto;
  uto.nationality = "UTO";
  const std::string foreign = mrz_line1("UTO", "ERIKSSON", "ANNA<MARIA") + "|" + uto.build();
  struct Case {
    const char* what;
    ResultRow row;
    std::optional<std::string> name_review, field;
  };
  const Case cases[] = {
      {"a guessed character form",
       {{"chinese_name", "鍾家豪"}, {"english_name", "CHUNG, CHIA-HAO"}, {"mrz_raw", zone}, {"name_review", "1"}},
       "1",
       "chinese_name"},
      {"the same name, never flagged",
       {{"chinese_name", "鍾家豪"}, {"english_name", "CHUNG, CHIA-HAO"}, {"mrz_raw", zone}},
       std::nullopt,
       std::nullopt},
      {"a stale flag on names that agree",
       {{"chinese_name", "黃家豪"}, {"english_name", "HUANG, CHIA-HAO"}, {"name_review", "1"}},
       std::nullopt,
       std::nullopt},
      {"names that contradict each other",
       {{"chinese_name", "鍾"}, {"english_name", "CHUNG, CHIA-HAO"}, {"name_review", "1"}},
       "1",
       std::nullopt},
      {"the zone's remnant of a broken line 1",
       {{"chinese_name", "李小涵"}, {"english_name", "LI HA"}, {"mrz_raw", broken}, {"name_review", "1"}},
       "1",
       "english_name"},
      {"a printed name the remnant fits",
       {{"chinese_name", "李小涵"}, {"english_name", "LI, HSIAO-HAN"}, {"mrz_raw", broken}, {"name_review", "1"}},
       std::nullopt,
       std::nullopt},
      // Flagged for a printed word a letter away, which the row does not keep: nothing in the
      // row confirms the name, so the flag stays.
      {"a flagged name without a Chinese name",
       {{"english_name", "ERIKSSON, ANNA MARIA"}, {"mrz_raw", foreign}, {"name_review", "1"}},
       "1",
       "english_name"},
      {"the same name, never flagged",
       {{"english_name", "ERIKSSON, ANNA MARIA"}, {"mrz_raw", foreign}},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ResultRow shown = zelvor_app::results::result_view_row(c.row, checks);
    EXPECT_EQ(column(shown, "name_review"), c.name_review);
    EXPECT_EQ(column(shown, zelvor_app::results::NAME_REVIEW_FIELD), c.field);
  }

  const ResultRow stored = cases[0].row;
  auto kept = zelvor_app::results::complete_row_updates(stored, {{"passport_number", "312345678"}}, checks);
  EXPECT_EQ(kept["name_review"], "1") << "an edit of another field keeps the flag";
  auto edited = zelvor_app::results::complete_row_updates(stored, {{"chinese_name", "鍾家豪"}}, checks);
  EXPECT_EQ(edited["name_review"], "") << "the operator confirmed the Chinese name";
  auto english = zelvor_app::results::complete_row_updates(cases[4].row, {{"english_name", "LI, HSIAO-HAN"}}, checks);
  EXPECT_EQ(english["name_review"], "");
}

// The recogniser dropped a character of the passport's name (a surname, often): the permit of the
// same person holds it, and the merged row takes the fuller name, in either order of the photos.
// The passport's names are in the traditional forms its mapping gives, the permit's as read.
TEST(TraditionalNames, MergedRowTakesThePermitsFullerName) {
  const auto names = chinese_name_merge();
  const auto person = [](const char* english) {
    return ResultRow{{"english_name", english}, {"date_of_birth", "1990.01.15"}, {"sex", "男"}};
  };
  const auto passport = [&](const char* chinese, const char* english) {
    ResultRow r = person(english);
    r.insert({{"chinese_name", chinese},
              {"passport_number", "312345678"},
              {"passport_source", "p.jpg"},
              {"source_files", "p.jpg"}});
    return r;
  };
  const auto permit = [&](const char* chinese, const char* english) {
    ResultRow r = person(english);
    r.insert({{"chinese_name", chinese},
              {"taibaozheng_number", "12345678"},
              {"taibaozheng_source", "t.jpg"},
              {"source_files", "t.jpg"}});
    return r;
  };
  struct Case {
    const char* what;
    ResultRow passport, permit;
    std::string chinese_name;
    std::optional<std::string> name_review;
  };
  const Case cases[] = {
      {"surname dropped", passport("曉涵", "LI, HSIAO-HAN"), permit("李晓涵", "LI, HSIAO-HAN"), "李曉涵", std::nullopt},
      {"a middle character dropped", passport("李涵", "LI, HSIAO-HAN"), permit("李晓涵", "LI, HSIAO-HAN"), "李曉涵",
       std::nullopt},
      {"the fuller name's conversion was a guess", passport("家豪", "CHUNG, CHIA-HAO"),
       permit("钟家豪", "CHUNG, CHIA-HAO"), "鍾家豪", "1"},
      {"the fuller name contradicts the English name", passport("小涵", "LI, HSIAO-HAN"),
       permit("王小涵", "LI, HSIAO-HAN"), "王小涵", "1"},
      {"not a subsequence: the passport's name stays", passport("李曉函", "LI, HSIAO-HAN"),
       permit("李晓涵", "LI, HSIAO-HAN"), "李曉函", std::nullopt},
      {"the same length: the passport's name stays", passport("李曉涵", "LI, HSIAO-HAN"),
       permit("李晓涵", "LI, HSIAO-HAN"), "李曉涵", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const bool passport_first : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (passport_first ? ", passport first" : ", permit first"));
      std::vector<ResultRow> rows;
      vxr_core::project::merge_record(rows, passport_first ? c.passport : c.permit, vxr_core::project::random_row_id,
                                      names);
      vxr_core::project::merge_record(rows, passport_first ? c.permit : c.passport, vxr_core::project::random_row_id,
                                      names);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0]["chinese_name"], c.chinese_name);
      EXPECT_EQ(column(rows[0], "name_review"), c.name_review);
    }
  }
}
