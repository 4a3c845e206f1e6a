// Which photos wait for a run, and merging a run's rows while the operator edits the table.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "processing/preprocess_task.h"
#include "processing/start.h"
#include "project/result_table.h"
#include "support/test_host_process.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
using vxr_core::project::ResultRow;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

TEST(PendingPhotos, NamesExtensionsAndListedSources) {
  kardelo_test::TempDir root;
  const fs::path images = root.path() / "p1" / "images";
  fs::create_directories(images / "sub.jpg");  // a folder with a photo's name counts too
  for (const char* name : {"PHOTO.JPG", "x.Jpeg", "y.PNG", "a.pp.jpg", "A.PP.JPG", "a.tmp.jpg", ".hashes", "a.gif",
                           ".jpg", "listed1.jpg", "listed2.jpg", "A.jpg", "noext"}) {
    touch(images / name);
  }
  ASSERT_TRUE(vxr_core::project::write_project_rows(
                  root.path(), "p1",
                  {ResultRow{{"row_id", "r1"}, {"source_files", "listed1.jpg | listed2.jpg"}},
                   ResultRow{{"row_id", "r2"}, {"source_files", "a.jpg"}}})
                  .ok());
  std::set<std::string> pending;
  for (const auto& p : collect_pending_images(root.path(), "p1")) pending.insert(p.filename().string());
  EXPECT_EQ(pending, (std::set<std::string>{"PHOTO.JPG", "x.Jpeg", "y.PNG", "A.jpg", "sub.jpg"}));
  EXPECT_TRUE(collect_pending_images(root.path(), "missing").empty());
}

TEST(WorkingFiles, NamesAndPromisedSizes) {
  EXPECT_EQ(working_file_path("/i/3fa9c2d1.jpeg", "tmp.jpg"), fs::path("/i/3fa9c2d1.tmp.jpg"));
  EXPECT_EQ(working_file_path("/i/a1b2c3d4.jpg", "pp.jpg"), fs::path("/i/a1b2c3d4.pp.jpg"));
  EXPECT_EQ(working_file_path("/i/noext", "pp.jpg"), fs::path("/i/noext.pp.jpg"));
  EXPECT_EQ(working_file_path("/i/.hidden", "pp.jpg"), fs::path("/i/.hidden.pp.jpg"));
  std::vector<unsigned char> jpeg, png;
  cv::imencode(".jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
  cv::imencode(".png", cv::Mat(30, 40, CV_8UC4, cv::Scalar(1, 2, 3, 4)), png);
  EXPECT_EQ(promised_decoded_bytes(std::string(jpeg.begin(), jpeg.end())), 30u * 40u * 3u);
  EXPECT_EQ(promised_decoded_bytes(std::string(png.begin(), png.end())), 30u * 40u * 4u);
  EXPECT_EQ(promised_decoded_bytes("not an image"), std::nullopt);
  // A PNG header that promises 70000 × 70000 colour pixels is refused before decoding.
  std::string huge(png.begin(), png.end());
  huge[16] = 0; huge[17] = 1; huge[18] = 0x11; huge[19] = 0x70;
  huge[20] = 0; huge[21] = 1; huge[22] = 0x11; huge[23] = 0x70;
  EXPECT_GT(*promised_decoded_bytes(huge), MAX_DECODED_IMAGE_BYTES);
}

// A run merges rows while the operator edits one row and deletes another: all survive.
TEST(RunMerge, EditsAndDeletionsDuringARunSurvive) {
  kardelo_test::TempDir root;
  fs::create_directories(root.path() / "p1");
  ASSERT_TRUE(vxr_core::project::write_project_rows(
                  root.path(), "p1",
                  {ResultRow{{"row_id", "keep0001"}, {"english_name", "A"}},
                   ResultRow{{"row_id", "gone0001"}, {"english_name", "B"}}})
                  .ok());
  constexpr int kRows = 40;
  std::thread run([&] {
    for (int i = 0; i < kRows; ++i) {
      ResultRow row{{"english_name", "PERSON " + std::to_string(i)}, {"date_of_birth", "19900101"}, {"sex", "M"},
                    {"source_files", "p" + std::to_string(i) + ".jpg"}};
      ASSERT_TRUE(merge_into_project(root.path(), "p1", {row}).ok());
    }
  });
  std::thread operator_edits([&] {
    for (int i = 0; i < kRows; ++i) {
      auto updated = vxr_core::project::apply_row_update(root.path(), "p1", "keep0001",
                                                         {{"chinese_name", "王" + std::to_string(i)}});
      ASSERT_TRUE(updated.ok());
      if (i == kRows / 2) {
        ASSERT_TRUE(vxr_core::project::remove_row(root.path(), "p1", "gone0001").has_value());
      }
    }
  });
  run.join();
  operator_edits.join();
  const auto rows = vxr_core::project::read_project_rows(root.path(), "p1");
  ASSERT_EQ(rows.size(), 1u + kRows);
  EXPECT_EQ(rows[0].at("row_id"), "keep0001");
  EXPECT_EQ(rows[0].at("chinese_name"), "王" + std::to_string(kRows - 1));
  for (const auto& r : rows) EXPECT_NE(r.at("row_id"), "gone0001");
}

TEST(RunMerge, AnUnreadableTableIsNotReplaced) {
  kardelo_test::TempDir root;
  fs::create_directories(root.path() / "p1" / "data.csv");  // a folder where the table belongs
  auto merged = merge_into_project(root.path(), "p1", {ResultRow{{"english_name", "X"}}});
  EXPECT_FALSE(merged.ok());
  EXPECT_TRUE(fs::is_directory(root.path() / "p1" / "data.csv"));
}

}  // namespace
}  // namespace zelvor_app
