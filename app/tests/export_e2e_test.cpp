// The desktop exports through the real program in test-host mode, called over HTTP exactly as the
// export page calls them, and the written files read back.
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "export_test_support.h"
#include "kardelo_test/faults.h"
#include "kardelo_test/test_host_process.h"

namespace {

using kardelo_test::TestHostProcess;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

TEST(ExportEndToEnd, PageExportsAreWrittenWhereTheDialogSaid) {
  kardelo_test::TempDir xdg;
  export_test::TempDir out;
  TestHostProcess host(xdg.path());

  const std::string title = "專案：台北團　匯出時間：2025-03-07 09:05　共 1 筆";
  const std::string content =
      "\uFEFF\"" + title + "\"\n\n\"#\",\"中文姓名\",\"護照號碼\",\"MRZ\"\n1,\"'=1+1\",\"'03141863\",\"PASS\"";
  const auto csv_path = out.path() / "台北團.csv";
  auto csv = host.invoke("export_csv", Json{{"savePath", csv_path.string()}, {"content", content}});
  ASSERT_TRUE(csv.ok) << csv.raw;
  EXPECT_EQ(csv.raw, R"({"ok":true,"value":null})");
  const std::string written = export_test::read_bytes(csv_path);
  EXPECT_EQ(written, content);
  EXPECT_EQ(written.substr(0, 3), "\xEF\xBB\xBF");

  const auto xlsx_path = out.path() / "台北團.xlsx";
  Json headers = Json::array({"#", "中文姓名", "護照號碼", "MRZ"});
  Json rows = Json::array({Json::array({"1", "=1+1", "03141863", "PASS"})});
  auto xlsx = host.invoke(
      "export_xlsx", Json{{"savePath", xlsx_path.string()}, {"title", title}, {"headers", headers}, {"rows", rows}});
  ASSERT_TRUE(xlsx.ok) << xlsx.raw;
  const std::string sheet = export_test::unzip_member(xlsx_path, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet.find("<mergeCell ref=\"A1:D1\"/>"), std::string::npos) << sheet;
  const std::string strings = export_test::unzip_member(xlsx_path, "xl/sharedStrings.xml");
  for (const std::string& text : {title, std::string("=1+1"), std::string("03141863")}) {
    EXPECT_NE(strings.find(text), std::string::npos) << text << "\n" << strings;
  }

  auto failed = host.invoke("export_csv", Json{{"savePath", (out.path() / "no" / "x.csv").string()}, {"content", ""}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.value.get<std::string>().find("No such file or directory"), std::string::npos) << failed.raw;
}

// An export killed in the operator's folder left its temporary file there (made here as a
// killed writer leaves it: a child stopped while writing, then killed). The program clears it at
// its next start, since that folder is the last it exported to, and leaves the operator's own
// files alone, even those whose names come close.
TEST(ExportEndToEnd, AKilledExportsLeftoverIsClearedAtTheNextStart) {
  kardelo_test::TempDir xdg;
  export_test::TempDir out;
  const fs::path target = out.path() / "名單.csv";
  {
    TestHostProcess host(xdg.path());
    auto csv = host.invoke("export_csv", Json{{"savePath", target.string()}, {"content", "earlier"}});
    ASSERT_TRUE(csv.ok) << csv.raw;
  }
  kardelo_test::StoppedChild child = kardelo_test::fork_stopped_at(vxr_core::io::FaultPoint::Sync, target, [&] {
    (void)vxr_core::io::write_export_file(target, "1,\"王小明\",\"'03141863\"");
  });
  ASSERT_TRUE(child.stopped());
  ASSERT_TRUE(child.kill());
  std::vector<fs::path> leftovers;
  for (const auto& e : fs::directory_iterator(out.path())) {
    if (vxr_core::io::is_writer_temp_name(e.path().filename().string())) leftovers.push_back(e.path());
  }
  ASSERT_EQ(leftovers.size(), 1u);
  const std::vector<std::string> operators = {".名單.csv.tmp-1-2", "名單.csv.tmp-1-2-3", ".名單.csv.tmp.1"};
  for (const auto& name : operators) export_test::write_bytes(out.path() / name, "mine");

  TestHostProcess host(xdg.path());
  // Commands are answered once the start-up step has run.
  ASSERT_TRUE(host.invoke("auth_status").ok);
  EXPECT_FALSE(fs::exists(leftovers[0]));
  EXPECT_EQ(export_test::read_bytes(target), "earlier");
  for (const auto& name : operators) EXPECT_EQ(export_test::read_bytes(out.path() / name), "mine") << name;
}

}  // namespace
