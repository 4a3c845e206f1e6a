// The per-field display normaliser, the export columns and marks, the CSV cell quoting and the
// download file names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "export/export_columns.h"
#include "export/export_csv.h"
#include "export/export_file_name.h"
#include "export/value_normalizer.h"
#include "lib/json.h"

namespace zelvor_app::exports {
namespace {

struct NormCase {
  const char* key;
  const char* value;
  const char* expected;
};

// The export rules in one table with the page's desktop export (test_support/data/export_cases.json,
// also read by ui/js/export.test.js): headers, shown values (the LAN side of a case where the two
// differ on purpose), MRZ marks, CSV cells and a whole CSV text.
TEST(ExportRules, TheSharedTableOfCasesHoldsForTheLanExports) {
  std::ifstream in(EXPORT_CASES_JSON, std::ios::binary);
  ASSERT_TRUE(in) << EXPORT_CASES_JSON;
  std::stringstream text;
  text << in.rdbuf();
  const Json cases = Json::parse(text.str());

  EXPECT_EQ(export_headers(), cases["headers"].get<std::vector<std::string>>());
  for (const Json& c : cases["values"]) {
    const std::string key = c["key"].get<std::string>();
    const std::string stored = c["stored"].get<std::string>();
    SCOPED_TRACE(key + " = [" + stored + "]");
    EXPECT_EQ(normalize_field_value(key, stored), (c.contains("shown") ? c["shown"] : c["lan"]).get<std::string>());
  }
  for (const Json& c : cases["mrz_marks"])
    EXPECT_EQ(mrz_mark(c["stored"].get<std::string>()), c["mark"].get<std::string>());
  for (const Json& c : cases["csv_cells"])
    EXPECT_EQ(csv_quote(c["value"].get<std::string>()), c["quoted"].get<std::string>());
  std::vector<ResultRow> rows;
  for (const Json& r : cases["csv"]["rows"]) rows.push_back(r.get<ResultRow>());
  EXPECT_EQ(build_export_csv(rows, cases["csv"]["title"].get<std::string>()), cases["csv"]["text"].get<std::string>());
}

TEST(NormalizeFieldValue, TableOfCases) {
  const NormCase cases[] = {
      // the reference table
      {"date_of_birth", "19850321", "1985/03/21"},
      {"date_of_birth", "21 MAR 1985", "1985/03/21"},
      {"passport_expiry_date", "5 jan 2030", "2030/01/05"},
      {"taibaozheng_valid_until", "2030-1-5", "2030/01/05"},
      {"taibaozheng_valid_until", "2030.01.05", "2030/01/05"},
      {"date_of_birth", "21 MARCH 1985", "21 MARCH 1985"},
      {"date_of_birth", "85/03/21", "85/03/21"},
      {"date_of_birth", "20201399", "2020/13/99"},
      {"sex", "male", "M"},
      {"sex", "女", "F"},
      {"sex", "x", "X"},
      {"chinese_name", "王小明", "王小明"},
      // white space: unrecognised dates keep theirs, recognised ones are trimmed
      {"date_of_birth", "  hello  ", "  hello  "},
      {"date_of_birth", " \u3000 19850321\t", "1985/03/21"},
      {"date_of_birth", " \u3000 ", " \u3000 "},
      {"date_of_birth", "", ""},
      {"sex", " \u3000 ", ""},
      {"sex", "\u3000 Female ", "F"},
      {"sex", "男", "M"},
      {"sex", "MALE", "M"},
      {"sex", "ß", "SS"},
      // day-month-year form
      {"date_of_birth", "12 JAN 20", "12 JAN 20"},
      {"date_of_birth", "123 JAN 2020", "123 JAN 2020"},
      {"date_of_birth", "\uFF11 JAN 2020", "\uFF11 JAN 2020"},
      {"date_of_birth", "+5 JAN 2020", "2020/01/05"},
      {"date_of_birth", "-5 JAN 2020", "-5 JAN 2020"},
      {"date_of_birth", "+ JAN 2020", "+ JAN 2020"},
      {"date_of_birth", "05   dec\u3000-012", "-012/12/05"},
      {"date_of_birth", "5 JAN +999", "0999/01/05"},
      {"date_of_birth", "5 JAN -+99", "5 JAN -+99"},
      {"date_of_birth", "00 JAN 2020", "2020/01/00"},
      {"date_of_birth", "5 JANUARY 2020 x", "5 JANUARY 2020 x"},
      // year-first form
      {"date_of_birth", "2020-01/05", "2020/01/05"},
      {"date_of_birth", "2020//05", "2020//05"},
      {"date_of_birth", "2020-001-05", "2020-001-05"},
      {"date_of_birth", "2020-1-5-", "2020-1-5-"},
      {"date_of_birth", "1985032", "1985032"},
      {"date_of_birth", "1985-03-2x", "1985-03-2x"},
      // the key test is a substring test
      {"passport_issue_date", "19850321", "1985/03/21"},
      {"taibaozheng_valid_from", "1 feb 2001", "2001/02/01"},
      {"row_expiry", "19850321", "1985/03/21"},
      {"Date_of_birth", "19850321", "19850321"},
      {"id_number", "19850321", "19850321"},
      {"english_name", " male ", " male "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = [" + c.value + "]");
    EXPECT_EQ(normalize_field_value(c.key, c.value), c.expected);
  }
}

TEST(ExportColumns, HeadersAndCells) {
  const std::vector<std::string> headers = export_headers();
  const std::vector<std::string> expected = {"#",        "中文姓名", "英文姓名",   "性別",     "出生日期", "身分證字號",
                                             "護照號碼", "有效日期", "臺胞證號碼", "有效日期", "MRZ"};
  EXPECT_EQ(headers, expected);

  ResultRow row = {{"chinese_name", "=1+1"},
                   {"sex", " female"},
                   {"date_of_birth", "19850321"},
                   {"passport_number", "03141863"},
                   {"mrz_validated", "manual"},
                   {"row_id", "r1"},
                   {"taibaozheng_valid_until", "2030.1.5"}};
  const std::vector<std::string> cells = export_cells(row, 12);
  const std::vector<std::string> want = {"12",       "=1+1", "", "F",          "1985/03/21", "",
                                         "03141863", "",     "", "2030/01/05", "已人工修正"};
  EXPECT_EQ(cells, want);
  EXPECT_EQ(row_value(row, "row_id"), "r1");
  EXPECT_EQ(row_value(row, "english_name"), "");
}

TEST(ExportColumns, MrzMarks) {
  struct Case {
    const char* stored;
    const char* mark;
    const char* json;
  } cases[] = {{"true", "PASS", "PASS"},
               {"false", "FAIL", "FAIL"},
               {"manual", "已人工修正", "MANUAL"},
               {"TRUE", "", ""},
               {"", "", ""},
               {" true", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(mrz_mark(c.stored), c.mark);
    EXPECT_EQ(mrz_json_mark(c.stored), c.json);
  }
}

TEST(CsvQuote, FormulaGuardAndQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", "\"\""},
               {"abc", "\"abc\""},
               {"=1+1", "\"'=1+1\""},
               {"+886", "\"'+886\""},
               {"-123", "\"'-123\""},
               {"@SUM(A1)", "\"'@SUM(A1)\""},
               {"a=b", "\"a=b\""},
               {"'-123", "\"'-123\""},
               {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"=\"x\"", "\"'=\"\"x\"\"\""},
               {"line\nbreak,comma", "\"line\nbreak,comma\""},
               {"王", "\"王\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(csv_quote(c.in), c.out);
  }
}

TEST(ExportFileName, StemEncodingAndHeader) {
  struct Case {
    const char* name;
    const char* stem;
    const char* encoded;
  } cases[] = {
      {"台北 2024/03", "__ 2024_03", "%E5%8F%B0%E5%8C%97%202024%2F03"},
      {"台北", "export", "%E5%8F%B0%E5%8C%97"},
      {"  Trip-A.v2_b  ", "Trip-A.v2_b", "%20%20Trip-A.v2_b%20%20"},
      {"\u3000Tour\u3000", "_Tour_", "%E3%80%80Tour%E3%80%80"},
      {"a\"b;c", "a_b_c", "a%22b%3Bc"},
      {"...", "export", "..."},
      {"x~y", "x_y", "x~y"},
      {" ", "export", "%20"},
      {"20250307_090500_abcdef", "20250307_090500_abcdef", "20250307_090500_abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_file_stem(c.name), c.stem);
    EXPECT_EQ(rfc5987_encode(c.name), c.encoded);
  }
  EXPECT_EQ(export_content_disposition("台北 2024/03", "csv"),
            "attachment; filename=\"__ 2024_03.csv\"; filename*=UTF-8''%E5%8F%B0%E5%8C%97%202024%2F03.csv");
  EXPECT_EQ(export_content_disposition("台北", "xlsx"),
            "attachment; filename=\"export.xlsx\"; filename*=UTF-8''%E5%8F%B0%E5%8C%97.xlsx");
}

}  // namespace
}  // namespace zelvor_app::exports
