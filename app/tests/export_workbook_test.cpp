// The export workbook read back by real readers: the sheet XML unzipped from the package, and
// the whole workbook opened with openpyxl (Debian's python3-openpyxl) as an independent reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "export/export_columns.h"
#include "export/export_workbook.h"
#include "export_test_support.h"

namespace zelvor_app::exports {
namespace {

using export_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* READER = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = {"sheets": wb.sheetnames, "merged": sorted(str(r) for r in ws.merged_cells.ranges),
       "cells": {}, "rows": {}, "cols": {}}
for row in ws.iter_rows():
    for c in row:
        if type(c).__name__ == "MergedCell":
            continue
        out["cells"][c.coordinate] = {
            "value": c.value, "type": c.data_type, "fmt": c.number_format,
            "bold": bool(c.font.b), "size": float(c.font.sz or 0), "align": c.alignment.horizontal,
            "fill": c.fill.fill_type, "color": c.fill.fgColor.rgb if c.fill.fill_type else None}
for k, d in ws.row_dimensions.items():
    out["rows"][str(k)] = {"ht": d.ht, "custom": bool(d.customHeight)}
for k, d in ws.column_dimensions.items():
    out["cols"][k] = {"width": d.width, "min": d.min, "max": d.max}
print(json.dumps(out, ensure_ascii=False))
)PY";

// Writes the bytes as a file and reads it with openpyxl.
json read_with_openpyxl(const TempDir& dir, const std::string& bytes) {
  export_test::write_bytes(dir / "book.xlsx", bytes);
  export_test::write_bytes(dir / "reader.py", READER);
  auto r = export_test::run_capture({"/usr/bin/python3", (dir / "reader.py").string(), (dir / "book.xlsx").string()});
  EXPECT_EQ(r.exit_code, 0) << "python3-openpyxl missing? output: " << r.out;
  if (r.exit_code != 0) return json::object();
  return json::parse(r.out);
}

std::string sheet_xml(const TempDir& dir, const std::string& bytes) {
  export_test::write_bytes(dir / "sheet.xlsx", bytes);
  return export_test::unzip_member(dir / "sheet.xlsx", "xl/worksheets/sheet1.xml");
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

CellRows two_rows() {
  return {{"1", "王小明", "WANG", "M", "1985/03/21", "A123456789", "03141863", "2030/01/05", "", "", "PASS"},
          {"2", "=1+1", "", "F", "", "", "", "", "0912", "2031/02/03", ""}};
}

TEST(ExportWorkbook, FullLayoutReadBackByUnzipAndOpenpyxl) {
  const std::string title = "專案：Tour　匯出時間：2025-03-07 09:05　共 2 筆";
  auto bytes = export_workbook_bytes(title, export_headers(), two_rows());
  ASSERT_TRUE(bytes.ok()) << bytes.message();
  TempDir dir;

  const std::string sheet = sheet_xml(dir, *bytes);
  EXPECT_TRUE(has(sheet, "<mergeCells count=\"1\"><mergeCell ref=\"A1:K1\"/></mergeCells>")) << sheet;
  EXPECT_TRUE(has(sheet, "ht=\"21.75\" customHeight=\"1\"")) << sheet;
  EXPECT_FALSE(has(sheet, "<row r=\"2\"")) << "row 2 stays empty";
  EXPECT_TRUE(has(sheet, "<col min=\"1\" max=\"11\" width=\"16.7109375\" customWidth=\"1\"/>")) << sheet;
  EXPECT_FALSE(has(sheet, "<f>")) << "no formula cells";
  EXPECT_FALSE(has(sheet, "t=\"n\"")) << "no number cells";
  const std::string styles = export_test::unzip_member(dir / "sheet.xlsx", "xl/styles.xml");
  EXPECT_TRUE(has(styles, "formatCode=\"@\"")) << "the text number format \"@\" is used: " << styles;
  EXPECT_TRUE(has(styles, "<fgColor rgb=\"FFF4F4F2\"/>")) << styles;

  const json book = read_with_openpyxl(dir, *bytes);
  ASSERT_TRUE(book.contains("cells"));
  EXPECT_EQ(book["sheets"], json::array({"Sheet1"}));
  EXPECT_EQ(book["merged"], json::array({"A1:K1"}));
  const json& cells = book["cells"];
  EXPECT_EQ(cells["A1"]["value"], title);
  EXPECT_EQ(cells["A1"]["bold"], true);
  EXPECT_EQ(cells["A1"]["size"], 13.0);
  EXPECT_EQ(cells["A1"]["align"], "left");
  EXPECT_EQ(book["rows"]["1"]["ht"], 21.75);

  const auto headers = export_headers();
  const char* cols = "ABCDEFGHIJK";
  for (std::size_t c = 0; c < headers.size(); ++c) {
    const std::string ref = std::string(1, cols[c]) + "3";
    SCOPED_TRACE(ref);
    EXPECT_EQ(cells[ref]["value"], headers[c]);
    EXPECT_EQ(cells[ref]["bold"], true);
    EXPECT_EQ(cells[ref]["size"], 11.0);
    EXPECT_EQ(cells[ref]["fill"], "solid");
    EXPECT_EQ(cells[ref]["color"], "FFF4F4F2");
    EXPECT_EQ(cells[ref]["align"], "left");
  }
  const CellRows rows = two_rows();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string ref = std::string(1, cols[c]) + std::to_string(4 + r);
      SCOPED_TRACE(ref);
      const json& cell = cells[ref];
      EXPECT_EQ(cell["fmt"], "@");
      EXPECT_EQ(cell["bold"], false);
      if (rows[r][c].empty()) {
        EXPECT_TRUE(cell["value"].is_null()) << "an empty value is a blank cell";
      } else {
        EXPECT_EQ(cell["value"], rows[r][c]);
        EXPECT_EQ(cell["type"], "s") << "every value is a text cell";
      }
    }
  }
  EXPECT_EQ(book["cols"]["A"]["min"], 1);
  EXPECT_EQ(book["cols"]["A"]["max"], 11);
  EXPECT_NEAR(book["cols"]["A"]["width"].get<double>(), 16.7109375, 1e-9);
}

TEST(ExportWorkbook, LayoutEdgeCases) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::vector<std::string> headers;
    CellRows rows;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no title: headers in row 1, body from row 2, default height",
       std::nullopt,
       {"#", "x"},
       {{"1", "a", "extra"}},
       {"<row r=\"1\"", "<c r=\"A1\" s=\"1\" t=\"s\">", "<row r=\"2\"", "<c r=\"C2\" s=\"2\" t=\"s\">",
        "<col min=\"1\" max=\"2\" width=\"16.7109375\" customWidth=\"1\"/>"},
       {"customHeight", "mergeCell", "<row r=\"3\"", "max=\"3\""}},
      {"title and one header: A1 unmerged, still 21.75 high",
       std::string("T"),
       {"only"},
       {{"v"}},
       {"<c r=\"A1\"", "ht=\"21.75\" customHeight=\"1\"", "<c r=\"A3\"", "<c r=\"A4\"",
        "<col min=\"1\" max=\"1\" width=\"16.7109375\""},
       {"mergeCell", "<c r=\"B1\""}},
      {"title and no header: no merge, no column width",
       std::string("T"),
       {},
       {},
       {"<c r=\"A1\"", "ht=\"21.75\""},
       {"mergeCell", "<cols>", "<row r=\"3\""}},
      {"title, headers, no rows",
       std::string("T"),
       {"a", "b", "c"},
       {},
       {"<mergeCell ref=\"A1:C1\"/>", "<row r=\"3\""},
       {"<row r=\"4\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = export_workbook_bytes(c.title, c.headers, c.rows);
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    TempDir dir;
    const std::string sheet = sheet_xml(dir, *bytes);
    for (const auto& p : c.present) EXPECT_TRUE(has(sheet, p)) << p << "\n" << sheet;
    for (const auto& a : c.absent) EXPECT_FALSE(has(sheet, a)) << a << "\n" << sheet;
  }
}

TEST(ExportWorkbook, WriterErrorsAndNoTemporaryFilesLeft) {
  TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);

  const std::string at_limit(32767, 'x');
  const std::string over_limit(32768, 'x');
  std::string cjk_at_limit;
  for (int i = 0; i < 32767; ++i) cjk_at_limit += "王";
  const std::string too_long = "String exceeds Excel's limit of 32,767 characters.";
  const std::string too_big = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";

  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::vector<std::string> headers;
    CellRows rows;
    std::string error;  // empty: success
  } cases[] = {
      {"cell at the limit", std::nullopt, {"a"}, {{at_limit}}, ""},
      {"non-ASCII cell at the limit (characters, not bytes)", std::nullopt, {"a"}, {{cjk_at_limit}}, ""},
      {"cell over the limit", std::nullopt, {"a"}, {{"ok", over_limit}}, too_long},
      {"header over the limit", std::nullopt, {over_limit}, {}, too_long},
      {"merged title over the limit", over_limit, {"a", "b"}, {}, too_long},
      {"single-cell title over the limit", over_limit, {"a"}, {}, too_long},
      {"row wider than the sheet", std::nullopt, {"a"}, {std::vector<std::string>(16385, "v")}, too_big},
      {"header row wider than the sheet", std::string("T"), std::vector<std::string>(16385, "h"), {}, too_big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = export_workbook_bytes(c.title, c.headers, c.rows);
    if (c.error.empty()) {
      EXPECT_TRUE(bytes.ok()) << bytes.message();
    } else {
      ASSERT_FALSE(bytes.ok());
      EXPECT_EQ(bytes.message(), c.error);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "the private temporary folder was left behind";
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(ExportWorkbook, SaveToPath) {
  TempDir dir;
  const fs::path target = dir / "out.xlsx";
  export_test::write_bytes(target, "old content");
  ASSERT_TRUE(save_export_workbook(target, std::string("T"), export_headers(), two_rows()).ok());
  const std::string saved = export_test::read_bytes(target);
  EXPECT_EQ(saved.substr(0, 2), "PK");
  EXPECT_TRUE(has(export_test::unzip_member(target, "xl/sharedStrings.xml"), "王小明"));

  // A layout error leaves the chosen file as it was.
  const std::string over(32768, 'x');
  auto st = save_export_workbook(target, std::nullopt, {"a"}, {{over}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(export_test::read_bytes(target), saved);

  // A new file is private to the operator.
  const fs::path fresh = dir / "new.xlsx";
  ASSERT_TRUE(save_export_workbook(fresh, std::nullopt, {"a"}, {}).ok());
  struct stat s {};
  ASSERT_EQ(::stat(fresh.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0600u);

  auto missing = save_export_workbook(dir / "no" / "such.xlsx", std::nullopt, {"a"}, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(has(missing.message(), "No such file or directory")) << missing.message();
  EXPECT_TRUE(has(missing.message(), (dir / "no" / "such.xlsx").string())) << missing.message();
}

// The LAN routes build workbooks on several worker threads at once.
TEST(ExportWorkbook, ConcurrentBuildsStayApart) {
  constexpr int THREADS = 4;
  std::vector<std::string> results(THREADS * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < 3; ++i) {
        const std::string tag = "book-" + std::to_string(t) + "-" + std::to_string(i);
        auto bytes = export_workbook_bytes(tag, export_headers(), {{"1", tag}});
        results[t * 3 + i] = bytes.ok() ? *bytes : "error: " + bytes.message();
      }
    });
  }
  for (auto& th : threads) th.join();
  TempDir dir;
  for (int t = 0; t < THREADS; ++t) {
    for (int i = 0; i < 3; ++i) {
      const std::string tag = "book-" + std::to_string(t) + "-" + std::to_string(i);
      SCOPED_TRACE(tag);
      const std::string& bytes = results[t * 3 + i];
      ASSERT_EQ(bytes.substr(0, 2), "PK") << bytes.substr(0, 200);
      export_test::write_bytes(dir / "c.xlsx", bytes);
      const std::string strings = export_test::unzip_member(dir / "c.xlsx", "xl/sharedStrings.xml");
      EXPECT_NE(strings.find(">" + tag + "<"), std::string::npos) << strings;
    }
  }
}

}  // namespace
}  // namespace zelvor_app::exports
