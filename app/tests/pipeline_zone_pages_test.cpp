// Rendered passport pages and the machine-readable zone through the real preprocessing: a page
// whose first reading finds no zone is read again without the enhancement chain, and the trim
// below the zone keeps every glyph row of line 2 on small pages.
#include <gtest/gtest.h>

#include <mutex>

#include <opencv2/imgproc.hpp>

#include "kardelo_test/temp_dir.h"
#include "ppocr_render.h"
#include "preprocess/preprocess.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"
#include "recognition/mapping.h"
#include "support/documents.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;

kardelo_test::Person lin() { return {"LIN", "MEI HUA", "林美華", "312345678", "850715", 'F', "320308", "A123456789"}; }

ResultRow map_row(DocType type, const std::map<std::string, std::string>& fields,
                  const std::optional<std::pair<std::string, std::string>>& mrz, const std::string& name) {
  return recognition::map_engine_output(type, ResultRow(fields.begin(), fields.end()), mrz, name);
}

std::string value(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// A run with the real engine and the real preprocessing, over a page whose first reading finds
// no zone: the photo is preprocessed again without the enhancement chain and read once more;
// that reading finds no zone either, so the first one stands, and no working file is left but
// <stem>.pp.jpg. A validated passport is not read again.
TEST(ZonePages, APassportWithoutAValidZoneIsReadAgainWithoutTheEnhancementChain) {
  kardelo_test::TempDir data;
  const fs::path zoneless = data.path() / "zoneless.jpg", whole = data.path() / "whole.jpg";
  ASSERT_TRUE(vxr_core::project::write_encrypted(
                  zoneless, kardelo_test::jpeg_of(kardelo_test::without_zone(kardelo_test::passport_page_of(lin()))))
                  .ok());
  ASSERT_TRUE(
      vxr_core::project::write_encrypted(whole, kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin()))).ok());
  const auto options = vxr_core::preprocess::PreprocessOptions{};

  DesktopServices services;
  AppHandle app(services);
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  app.manage(std::move(state));
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  job.image_paths = {zoneless, whole};
  job.primary_engine = ppocr_test::real_engine();
  job.preprocess = [&](const fs::path& p) { return preprocess_image_task(p, options); };
  std::vector<std::string> plain_runs;
  std::mutex m;
  job.preprocess_plain = [&](const fs::path& p) {
    {
      std::lock_guard<std::mutex> g(m);
      plain_runs.push_back(p.filename().string());
    }
    auto image = preprocess_image_task(p, without_enhancement_chain(options), PLAIN_WORKING_IMAGE_EXTENSION);
    if (image) EXPECT_EQ(image->pp_path, data.path() / "zoneless.plain.tmp.jpg");
    return image;
  };
  job.map_row = map_row;
  std::vector<ResultRow> table;
  job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
    table.insert(table.end(), rows.begin(), rows.end());
    return {};
  };
  run_processing_job(std::move(job));

  EXPECT_EQ(plain_runs, std::vector<std::string>{"zoneless.jpg"});
  ASSERT_EQ(table.size(), 2u);
  for (const ResultRow& row : table) {
    SCOPED_TRACE(value(row, "source_files"));
    if (value(row, "source_files") == "zoneless.jpg") {
      EXPECT_EQ(value(row, "mrz_raw"), "");
      EXPECT_EQ(value(row, "passport_source"), "zoneless.jpg");
    } else {
      EXPECT_EQ(value(row, "mrz_validated"), "true");
    }
  }
  for (const char* stem : {"zoneless", "whole"}) {
    EXPECT_TRUE(fs::exists(data.path() / (std::string(stem) + ".pp.jpg"))) << stem;
    EXPECT_FALSE(fs::exists(data.path() / (std::string(stem) + ".plain.tmp.jpg"))) << stem;
    EXPECT_FALSE(fs::exists(data.path() / (std::string(stem) + ".tmp.jpg"))) << stem;
  }
}

// The lowest row holding ink (the bottom of zone line 2 on these pages) lies inside the working
// image, with page background below it.
TEST(ZonePages, TheTrimBelowTheZoneKeepsLineTwoOfSmallPages) {
  const cv::Mat page = kardelo_test::passport_page_of(lin());
  for (int width : {360, 420, 560, 700, 1000}) {
    SCOPED_TRACE(width);
    cv::Mat small;
    cv::resize(page, small, cv::Size(width, width * page.rows / page.cols), 0, 0, cv::INTER_AREA);
    const auto out = vxr_core::preprocess::preprocess_document(small, vxr_core::preprocess::PreprocessOptions{});
    cv::Mat gray;
    cv::cvtColor(out.image, gray, cv::COLOR_BGR2GRAY);
    int lowest_ink = -1;
    for (int y = 0; y < gray.rows; ++y) {
      double min_value = 0;
      cv::minMaxLoc(gray.row(y), &min_value);
      if (min_value < 100) lowest_ink = y;
    }
    ASSERT_GE(lowest_ink, 0);
    EXPECT_LT(lowest_ink, gray.rows - 2) << "line 2 touches the bottom edge of " << gray.cols << "x" << gray.rows;
  }
}

}  // namespace
}  // namespace zelvor_app
