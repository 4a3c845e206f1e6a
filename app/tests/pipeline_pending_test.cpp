// Which photos wait for a run, and merging a run's rows while the operator edits the table.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "kardelo_test/temp_dir.h"
#include "processing/preprocess_task.h"
#include "processing/start.h"
#include "project/file_key.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "project/skipped_photos.h"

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
  ASSERT_TRUE(
      vxr_core::project::write_project_rows(root.path(), "p1",
                                            {ResultRow{{"row_id", "r1"}, {"source_files", "listed1.jpg | listed2.jpg"}},
                                             ResultRow{{"row_id", "r2"}, {"source_files", "a.jpg"}}})
          .ok());
  std::set<std::string> pending;
  for (const auto& p : collect_pending_images(root.path(), "p1")) pending.insert(p.filename().string());
  EXPECT_EQ(pending, (std::set<std::string>{"PHOTO.JPG", "x.Jpeg", "y.PNG", "A.jpg", "sub.jpg"}));
  EXPECT_TRUE(collect_pending_images(root.path(), "missing").empty());
}

// A photo a run found to be no document is not pending until the operator asks for it again;
// the list lives in the project's folder, so a new start of the program sees it too.
TEST(PendingPhotos, PhotosFoundToBeNoDocumentAreNotPending) {
  kardelo_test::TempDir root;
  const fs::path images = root.path() / "p1" / "images";
  fs::create_directories(images);
  for (const char* name : {"a.jpg", "b.jpg", "c.png"}) touch(images / name);
  const auto pending = [&] {
    std::set<std::string> names;
    for (const auto& p : collect_pending_images(root.path(), "p1")) names.insert(p.filename().string());
    return names;
  };
  ASSERT_TRUE(vxr_core::project::record_skipped_photo(root.path(), "p1", "b.jpg").ok());
  EXPECT_EQ(pending(), (std::set<std::string>{"a.jpg", "c.png"}));
  // Another project with a photo of the same name is not affected.
  fs::create_directories(root.path() / "p2" / "images");
  touch(root.path() / "p2" / "images" / "b.jpg");
  EXPECT_EQ(collect_pending_images(root.path(), "p2").size(), 1u);

  ASSERT_TRUE(*vxr_core::project::forget_skipped_photo(root.path(), "p1", "b.jpg"));
  EXPECT_EQ(pending(), (std::set<std::string>{"a.jpg", "b.jpg", "c.png"}));
}

TEST(WorkingFiles, Names) {
  EXPECT_EQ(working_file_path("/i/3fa9c2d1.jpeg", "tmp.jpg"), fs::path("/i/3fa9c2d1.tmp.jpg"));
  EXPECT_EQ(working_file_path("/i/a1b2c3d4.jpg", "pp.jpg"), fs::path("/i/a1b2c3d4.pp.jpg"));
  EXPECT_EQ(working_file_path("/i/noext", "pp.jpg"), fs::path("/i/noext.pp.jpg"));
  EXPECT_EQ(working_file_path("/i/.hidden", "pp.jpg"), fs::path("/i/.hidden.pp.jpg"));
}

// A run merges rows while the operator edits one row and deletes another: all survive.
TEST(RunMerge, EditsAndDeletionsDuringARunSurvive) {
  kardelo_test::TempDir root;
  fs::create_directories(root.path() / "p1");
  ASSERT_TRUE(vxr_core::project::write_project_rows(root.path(), "p1",
                                                    {ResultRow{{"row_id", "keep0001"}, {"english_name", "A"}},
                                                     ResultRow{{"row_id", "gone0001"}, {"english_name", "B"}}})
                  .ok());
  constexpr int ROWS = 40;
  std::thread run([&] {
    for (int i = 0; i < ROWS; ++i) {
      ResultRow row{{"english_name", "PERSON " + std::to_string(i)},
                    {"date_of_birth", "19900101"},
                    {"sex", "M"},
                    {"source_files", "p" + std::to_string(i) + ".jpg"}};
      ASSERT_TRUE(merge_into_project(root.path(), "p1", {row}).ok());
    }
  });
  std::thread operator_edits([&] {
    for (int i = 0; i < ROWS; ++i) {
      auto updated = vxr_core::project::apply_row_update(root.path(), "p1", "keep0001",
                                                         {{"chinese_name", "王" + std::to_string(i)}});
      ASSERT_TRUE(updated.ok());
      if (i == ROWS / 2) {
        ASSERT_TRUE(vxr_core::project::remove_row(root.path(), "p1", "gone0001").has_value());
      }
    }
  });
  run.join();
  operator_edits.join();
  const auto rows = vxr_core::project::read_project_rows(root.path(), "p1");
  ASSERT_EQ(rows.size(), 1u + ROWS);
  EXPECT_EQ(rows[0].at("row_id"), "keep0001");
  EXPECT_EQ(rows[0].at("chinese_name"), "王" + std::to_string(ROWS - 1));
  for (const auto& r : rows) EXPECT_NE(r.at("row_id"), "gone0001");
}

TEST(RunMerge, AnUnreadableTableIsNotReplaced) {
  kardelo_test::TempDir root;
  fs::create_directories(root.path() / "p1" / "data.csv");  // a folder where the table belongs
  auto merged = merge_into_project(root.path(), "p1", {ResultRow{{"english_name", "X"}}});
  EXPECT_FALSE(merged.ok());
  EXPECT_TRUE(fs::is_directory(root.path() / "p1" / "data.csv"));
}

// A run never replaces a table it cannot read back whole: one written under another key, or
// holding records the reading would drop, keeps every byte.
TEST(RunMerge, ATableThatWouldLoseRowsIsNotReplaced) {
  const std::pair<const char*, std::string> cases[] = {
      {"another key", vxr_core::project::scramble("row_id,english_name\nr1,A\n")},
      {"header not UTF-8", "row_id,\xff\nr1,A\n"},
      {"record of the wrong field count", "row_id,english_name\nr1,A\nr2\n"},
  };
  for (const auto& [what, plain] : cases) {
    SCOPED_TRACE(what);
    kardelo_test::TempDir root;
    fs::create_directories(root.path() / "p1");
    ASSERT_TRUE(vxr_core::project::write_encrypted(root.path() / "p1" / "data.csv", plain).ok());
    const auto before = vxr_core::project::read_plain_file(root.path() / "p1" / "data.csv");
    auto merged = merge_into_project(root.path(), "p1", {ResultRow{{"english_name", "X"}}});
    EXPECT_FALSE(merged.ok());
    EXPECT_EQ(*vxr_core::project::read_plain_file(root.path() / "p1" / "data.csv"), *before);
  }
}

}  // namespace
}  // namespace zelvor_app
