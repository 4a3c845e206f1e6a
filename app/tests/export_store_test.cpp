// The network export over the real project store: a project created and filled through the
// store's own functions, exported through the application handle as the LAN routes call it.
// Built once the store's reader is part of the tree.
#include <gtest/gtest.h>

#if __has_include("project/result_table.h") && __has_include("project/project_folders.h")
#include "export/export_project.h"
#include "export_test_support.h"
#include "lib/app_handle.h"
#include "project/project_folders.h"
#include "project/random_source.h"
#include "project/result_table.h"

namespace zelvor_app::exports {
namespace {

TEST(ExportStore, StoredProjectIsExportedUnderItsName) {
  export_test::TempDir dir;
  AppHandle app{DesktopServices{}};
  auto state = std::make_unique<AppState>();
  state->projects_dir = dir.path();
  app.manage(std::move(state));

  auto info = vxr_core::project::create_project_folder(
      dir.path(), "台北 2024/03", vxr_core::project::system_clock_source(), vxr_core::project::system_random());
  ASSERT_TRUE(info.ok()) << info.message();
  const std::vector<vxr_core::project::ResultRow> rows = {
      {{"row_id", "r1"}, {"chinese_name", "王"}, {"passport_number", "03141863"}, {"mrz_validated", "true"}},
      {{"row_id", "r2"}, {"sex", "女"}, {"date_of_birth", "5 jan 2030"}, {"mrz_validated", "manual"}}};
  ASSERT_TRUE(vxr_core::project::write_project_rows(dir.path(), info->id, rows).ok());

  const ExportResponse csv = export_project(app, info->id, ExportFormat::Csv);
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.body.find("\xEF\xBB\xBF\"專案：台北 2024/03　匯出時間："), 0u) << csv.body;
  EXPECT_NE(csv.body.find("　共 2 筆\"\n\n"), std::string::npos) << csv.body;
  EXPECT_NE(csv.body.find("\n1,\"王\",\"\",\"\",\"\",\"\",\"'03141863\",\"\",\"\",\"\",\"PASS\"\n"), std::string::npos)
      << csv.body;
  EXPECT_EQ(csv.body.substr(csv.body.rfind('\n') + 1),
            "2,\"\",\"\",\"F\",\"2030/01/05\",\"\",\"\",\"\",\"\",\"\",\"已人工修正\"");
  EXPECT_EQ(*csv.content_disposition,
            "attachment; filename=\"__ 2024_03.csv\"; filename*=UTF-8''%E5%8F%B0%E5%8C%97%202024%2F03.csv");

  const ExportResponse json = export_project(app, info->id, ExportFormat::Json);
  ASSERT_EQ(json.status, 200);
  EXPECT_NE(json.body.find("\"mrz_validated\": \"MANUAL\""), std::string::npos) << json.body;

  // A folder the list does not show (no meta.txt, no data.csv) is exported under its id.
  std::filesystem::create_directory(dir.path() / "20250101_000000_abcdef");
  const ExportResponse bare = export_project(app, "20250101_000000_abcdef", ExportFormat::Json);
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, "[]");
  EXPECT_EQ(export_project(app, "20250101_000000_ffffff", ExportFormat::Csv).status, 404);
}

}  // namespace
}  // namespace zelvor_app::exports
#endif
