// The network export of a project: statuses, headers and byte-exact CSV and JSON bodies, and the
// workbook body read back with unzip.
#include <gtest/gtest.h>

#include "export/export_csv.h"
#include "export/export_json.h"
#include "export/export_project.h"
#include "export_test_support.h"

namespace zelvor_app::exports {
namespace {

using export_test::TempDir;
using vxr_core::project::ResultRow;

// Names the folder Fixture creates. It also serves as the title and file name in tests where no
// display name is listed.
constexpr const char* ID = "20250307_090500_abcdef";
constexpr const char* CSV_TYPE = "text/csv; charset=utf-8";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* XLSX_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The first row carries every field that the exports show, with dates in three input forms. The
// second omits several fields and gives english_name after the numbers, so the outputs must fill
// gaps with empty text and keep their own column order. Neither row_id value appears in the
// expected CSV or JSON.
std::vector<ResultRow> sample_rows() {
  return {
      {{"row_id", "a1"},
       {"chinese_name", "=1+1"},
       {"english_name", "WANG, \"MING\""},
       {"sex", "male"},
       {"date_of_birth", "21 MAR 1985"},
       {"id_number", "A123456789"},
       {"passport_number", "03141863"},
       {"passport_expiry_date", "20300105"},
       {"taibaozheng_number", ""},
       {"taibaozheng_valid_until", "2030-1-5"},
       {"mrz_validated", "manual"}},
      {{"row_id", "b2"},
       {"chinese_name", "林\t美\n玲"},
       {"passport_number", "-123"},
       {"taibaozheng_number", "'0912"},
       {"english_name", "back\\slash \x01"},
       {"mrz_validated", "TRUE"}},
  };
}

// A projects folder with one project folder and sources answering fixed rows, name and time.
struct Fixture {
  // Projects root handed to export_project; read_rows checks that the same path comes back to it.
  TempDir dir;
  std::vector<ResultRow> rows;
  // Unset by default, which makes listed_name answer that the project has no listed name.
  std::optional<std::string> name;
  // Written only by read_rows, so it stays empty until rows are asked for with a non-empty id.
  std::string last_rows_id;

  // The folder stays empty: its existence is enough for a 200 answer, since rows come from the
  // sources and not from disk.
  Fixture() { std::filesystem::create_directory(dir.path() / ID); }

  // The lambdas hold this and read the fields when called, so a test may set rows or name any time
  // before run. The Fixture must outlive the returned sources.
  ExportSources sources() {
    ExportSources s;
    s.read_rows = [this](const std::filesystem::path& projects, const std::string& id) {
      EXPECT_EQ(projects, dir.path());
      last_rows_id = id;
      return rows;
    };
    s.listed_name = [this](const std::filesystem::path&, const std::string&) { return name; };
    // A fixed time keeps the title line the same on every run, which the byte-exact comparisons
    // need.
    s.now_text = [] { return std::string("2025-03-07 09:05"); };
    return s;
  }
  ExportResponse run(const std::string& id, ExportFormat format) {
    return export_project(dir.path(), id, format, sources());
  }
};

TEST(ExportProject, RefusesBadIdsAndMissingProjects) {
  Fixture f;
  struct Case {
    std::string id;
    int status;
    const char* body;
  } cases[] = {{"..", 400, "Invalid project ID"},    {".", 400, "Invalid project ID"},
               {"a/b", 400, "Invalid project ID"},   {"", 400, "Invalid project ID"},
               {"..\\x", 400, "Invalid project ID"}, {"20250101_000000_000000", 404, "Project not found"}};
  // One fixture serves all 18 runs (6 ids by 3 formats), so the check after the loops covers each
  // of them.
  for (const auto& c : cases) {
    for (auto format : {ExportFormat::Csv, ExportFormat::Json, ExportFormat::Xlsx}) {
      SCOPED_TRACE(c.id + " / " + std::to_string(static_cast<int>(format)));
      const ExportResponse r = f.run(c.id, format);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
      EXPECT_FALSE(r.content_disposition.has_value());
    }
  }
  EXPECT_TRUE(f.last_rows_id.empty()) << "rows were read for a refused id";
}

TEST(ExportProject, EmptyProjectBodies) {
  Fixture f;
  const ExportResponse csv = f.run(ID, ExportFormat::Csv);
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.content_type, CSV_TYPE);
  // The byte order mark comes first, then the quoted title, an empty line and the header. With no
  // rows, the body ends at the header without a line break.
  EXPECT_EQ(csv.body,
            "\xEF\xBB\xBF\"專案：20250307_090500_abcdef　匯出時間：2025-03-07 09:05　共 0 筆\"\n\n"
            "\"#\",\"中文姓名\",\"英文姓名\",\"性別\",\"出生日期\",\"身分證字號\",\"護照號碼\",\"有效日期\","
            "\"臺胞證號碼\",\"有效日期\",\"MRZ\"");
  EXPECT_EQ(*csv.content_disposition,
            "attachment; filename=\"20250307_090500_abcdef.csv\"; "
            "filename*=UTF-8''20250307_090500_abcdef.csv");

  const ExportResponse json = f.run(ID, ExportFormat::Json);
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(json.content_type, JSON_TYPE);
  EXPECT_EQ(json.body, "[]");

  const ExportResponse xlsx = f.run(ID, ExportFormat::Xlsx);
  ASSERT_EQ(xlsx.status, 200) << xlsx.body;
  EXPECT_EQ(xlsx.content_type, XLSX_TYPE);
  TempDir out;
  export_test::write_bytes(out / "e.xlsx", xlsx.body);
  const std::string sheet = export_test::unzip_member(out / "e.xlsx", "xl/worksheets/sheet1.xml");
  // K is the eleventh column, so the title is merged across exactly the eleven headers.
  EXPECT_NE(sheet.find("<mergeCell ref=\"A1:K1\"/>"), std::string::npos) << sheet;
  // Row 3 is the last one in an empty export; a first data row would be row 4.
  EXPECT_NE(sheet.find("<row r=\"3\""), std::string::npos);
  EXPECT_EQ(sheet.find("<row r=\"4\""), std::string::npos) << "no body row expected";
}

// Covers quoting, dates and the apostrophe guard together. 21 MAR 1985, 20300105 and 2030-1-5 come
// out as 1985/03/21, 2030/01/05 and 2030/01/05. The values =1+1, 03141863 and -123 gain a leading
// apostrophe, while '0912 keeps the one it has and A123456789 gets none. Upper-case TRUE yields an
// empty MRZ cell.
TEST(ExportProject, CsvGoldenBody) {
  Fixture f;
  f.rows = sample_rows();
  f.name = "台北 2024/03";
  const ExportResponse r = f.run(ID, ExportFormat::Csv);
  EXPECT_EQ(r.status, 200);
  const std::string expected =
      "\xEF\xBB\xBF\"專案：台北 2024/03　匯出時間：2025-03-07 09:05　共 2 筆\"\n"
      "\n"
      "\"#\",\"中文姓名\",\"英文姓名\",\"性別\",\"出生日期\",\"身分證字號\",\"護照號碼\",\"有效日期\","
      "\"臺胞證號碼\",\"有效日期\",\"MRZ\"\n"
      "1,\"'=1+1\",\"WANG, \"\"MING\"\"\",\"M\",\"1985/03/21\",\"A123456789\",\"'03141863\",\"2030/01/05\","
      "\"\",\"2030/01/05\",\"已人工修正\"\n"
      "2,\"林\t美\n玲\",\"back\\slash \x01\",\"\",\"\",\"\",\"'-123\",\"\",\"'0912\",\"\",\"\"";
  EXPECT_EQ(r.body, expected);
  // Ties the network body to the shared CSV builder: given the raw rows and the finished title, it
  // must produce the same bytes.
  EXPECT_EQ(r.body, build_export_csv(f.rows, "專案：台北 2024/03　匯出時間：2025-03-07 09:05　共 2 筆"));
  // The plain file name replaces 台, 北 and the slash with one underscore each. The filename* form
  // keeps the real name, percent-encoded as UTF-8, so the slash becomes %2F.
  EXPECT_EQ(*r.content_disposition,
            "attachment; filename=\"__ 2024_03.csv\"; filename*=UTF-8''%E5%8F%B0%E5%8C%97%202024%2F03.csv");
  EXPECT_EQ(f.last_rows_id, ID);
}

TEST(ExportProject, JsonGoldenBody) {
  Fixture f;
  f.rows = sample_rows();
  const ExportResponse r = f.run(ID, ExportFormat::Json);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, JSON_TYPE);
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"chinese_name\": \"=1+1\",\n"
      "    \"english_name\": \"WANG, \\\"MING\\\"\",\n"
      "    \"sex\": \"M\",\n"
      "    \"date_of_birth\": \"1985/03/21\",\n"
      "    \"id_number\": \"A123456789\",\n"
      "    \"passport_number\": \"03141863\",\n"
      "    \"passport_expiry_date\": \"2030/01/05\",\n"
      "    \"taibaozheng_number\": \"\",\n"
      "    \"taibaozheng_valid_until\": \"2030/01/05\",\n"
      "    \"mrz_validated\": \"MANUAL\"\n"
      "  },\n"
      "  {\n"
      "    \"chinese_name\": \"林\\t美\\n玲\",\n"
      "    \"english_name\": \"back\\\\slash \\u0001\",\n"
      "    \"sex\": \"\",\n"
      "    \"date_of_birth\": \"\",\n"
      "    \"id_number\": \"\",\n"
      "    \"passport_number\": \"-123\",\n"
      "    \"passport_expiry_date\": \"\",\n"
      "    \"taibaozheng_number\": \"'0912\",\n"
      "    \"taibaozheng_valid_until\": \"\",\n"
      "    \"mrz_validated\": \"\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(r.body, expected);
  EXPECT_EQ(*r.content_disposition,
            "attachment; filename=\"20250307_090500_abcdef.json\"; "
            "filename*=UTF-8''20250307_090500_abcdef.json");
}

// A missing or white-space-only name falls back to the id. Otherwise the title and filename* keep
// the name untouched, outer spaces included, while the plain file name loses them: " 護照團 A " gives
// "___ A.csv". A name that would leave only underscores, such as 台北, becomes export.csv.
TEST(ExportProject, DisplayNameRules) {
  struct Case {
    std::optional<std::string> listed;
    const char* title_name;
    const char* disposition;
  } cases[] = {
      {std::nullopt, ID,
       "attachment; filename=\"20250307_090500_abcdef.csv\"; filename*=UTF-8''20250307_090500_abcdef.csv"},
      {std::string("\u3000 "), ID,
       "attachment; filename=\"20250307_090500_abcdef.csv\"; filename*=UTF-8''20250307_090500_abcdef.csv"},
      {std::string(" 護照團 A "), " 護照團 A ",
       "attachment; filename=\"___ A.csv\"; filename*=UTF-8''%20%E8%AD%B7%E7%85%A7%E5%9C%98%20A%20.csv"},
      {std::string("台北"), "台北", "attachment; filename=\"export.csv\"; filename*=UTF-8''%E5%8F%B0%E5%8C%97.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title_name);
    Fixture f;
    f.name = c.listed;
    const ExportResponse r = f.run(ID, ExportFormat::Csv);
    ASSERT_EQ(r.status, 200);
    // Offset 3 places the title's opening quote directly after the three-byte byte order mark.
    EXPECT_EQ(r.body.find(std::string("\"專案：") + c.title_name + "　匯出時間："), 3u) << r.body;
    EXPECT_EQ(*r.content_disposition, c.disposition);
  }
}

// Here the fallback id is itself white space, so the title uses the unnamed-project text, yet
// filename* still encodes the id.
TEST(ExportProject, WhiteSpaceIdHasUnnamedTitle) {
  Fixture f;
  // Without this folder the id would be answered with 404 and never reach the title rules.
  std::filesystem::create_directory(f.dir.path() / "\u3000");
  const ExportResponse r = f.run("\u3000", ExportFormat::Csv);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find("\"專案：未命名專案　匯出時間："), 3u) << r.body;
  EXPECT_EQ(*r.content_disposition, "attachment; filename=\"export.csv\"; filename*=UTF-8''%E3%80%80.csv");
}

TEST(ExportProject, XlsxBodyHasCellsOfEveryRow) {
  Fixture f;
  f.rows = sample_rows();
  f.name = "Tour";
  const ExportResponse r = f.run(ID, ExportFormat::Xlsx);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(*r.content_disposition, "attachment; filename=\"Tour.xlsx\"; filename*=UTF-8''Tour.xlsx");
  // Zip archives start with PK; stopping here avoids unzipping a body that is not a workbook.
  ASSERT_EQ(r.body.substr(0, 2), "PK");
  TempDir out;
  export_test::write_bytes(out / "e.xlsx", r.body);
  // Cell texts are looked up in the shared strings table. The angle brackets in the patterns force
  // a match on the whole text, so >1< cannot be satisfied by =1+1, and they show that row numbers
  // are stored as text too.
  const std::string strings = export_test::unzip_member(out / "e.xlsx", "xl/sharedStrings.xml");
  // Plain cells: no apostrophes, no formula guard; CSV/XLSX mark for "manual".
  for (const char* text : {">=1+1<", ">03141863<", ">-123<", ">已人工修正<", ">1985/03/21<", ">1<", ">2<",
                           "專案：Tour　匯出時間：2025-03-07 09:05　共 2 筆"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(strings.find(text), std::string::npos) << strings;
  }
  EXPECT_EQ(strings.find("'03141863"), std::string::npos);
  // MANUAL belongs to the JSON export only; the workbook carries the same Chinese mark as the CSV.
  EXPECT_EQ(strings.find("MANUAL"), std::string::npos);
}

}  // namespace
}  // namespace zelvor_app::exports
