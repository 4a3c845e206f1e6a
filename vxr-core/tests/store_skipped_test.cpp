// The list of photos a run found to be no document: which names it keeps, recording and
// forgetting them, and removing such a photo with everything that belongs to it.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "project/photo_import.h"
#include "project/result_table.h"
#include "project/skipped_photos.h"
#include "store_test_util.h"

namespace {

using namespace vxr_core::project;
using store_test::names_in;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
using vxr_core::sha256_hex;
namespace fs = std::filesystem;
namespace io = vxr_core::io;

TEST(SkippedPhotoNames, PlainPhotoNamesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"c6fdeded.jpg", true},
      {"PHOTO.JPEG", true},
      {"scan 1.Png", true},
      {"王.jpg", true},
      {"", false},
      {".jpg", false},
      {".hashes", false},
      {".skipped", false},
      {"a.gif", false},
      {"a.pp.jpg", false},
      {"A.TMP.JPG", false},
      {"../a.jpg", false},
      {"sub/a.jpg", false},
      {"sub\\a.jpg", false},
      {"a\n.jpg", false},
      {"a\r.jpg", false},
      {std::string("a\0b.jpg", 7), false},
      {"\xff.jpg", false},
  };
  for (const auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_skippable_photo_name(name), ok);
  }
}

class SkippedPhotos : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "p");
    ASSERT_TRUE(write_project_rows(root(), "p", {}).ok());
  }
  fs::path root() const { return dir_.path(); }
  fs::path images() const { return images_dir(root(), "p"); }
  fs::path list() const { return images() / SKIPPED_LIST_NAME; }
  // Imports a photo with these bytes; answers its stored name, or "" when it was not stored.
  std::string import(const std::string& bytes) {
    const auto before = fs::exists(images()) ? names_in(images()) : std::vector<std::string>{};
    auto r =
        import_photos(root(), "p", {{"jpg", [bytes] { return std::optional<std::string>(bytes); }}}, system_random());
    EXPECT_TRUE(r.ok());
    for (const auto& n : names_in(images())) {
      if (is_stored_photo_name(n) && std::find(before.begin(), before.end(), n) == before.end()) return n;
    }
    return "";
  }
  TempDir dir_;
};

TEST_F(SkippedPhotos, RecordedOnceInOrderAndForgotten) {
  fs::create_directories(images());
  for (const char* n : {"b.jpg", "a.png"}) spit(images() / n, "x");
  EXPECT_TRUE(read_skipped_photos(root(), "p").empty());  // no list yet
  ASSERT_TRUE(record_skipped_photo(root(), "p", "b.jpg").ok());
  ASSERT_TRUE(record_skipped_photo(root(), "p", "a.png").ok());
  ASSERT_TRUE(record_skipped_photo(root(), "p", "b.jpg").ok());
  EXPECT_EQ(slurp(list()), "b.jpg\na.png\n");
  EXPECT_EQ(list_skipped_photos(root(), "p"), (std::vector<std::string>{"b.jpg", "a.png"}));
  EXPECT_FALSE(record_skipped_photo(root(), "p", "../x.jpg").ok());
  EXPECT_FALSE(record_skipped_photo(root(), "p", ".hashes").ok());

  // A listed photo that is gone from the folder is not shown.
  fs::remove(images() / "a.png");
  EXPECT_EQ(list_skipped_photos(root(), "p"), std::vector<std::string>{"b.jpg"});
  EXPECT_EQ(read_skipped_photos(root(), "p"), (std::set<std::string>{"a.png", "b.jpg"}));

  auto forgotten = forget_skipped_photo(root(), "p", "b.jpg");
  ASSERT_TRUE(forgotten.ok());
  EXPECT_TRUE(*forgotten);
  EXPECT_FALSE(*forget_skipped_photo(root(), "p", "b.jpg"));
  EXPECT_EQ(slurp(list()), "a.png\n");
}

TEST_F(SkippedPhotos, AListThatCannotBeReadCountsAsEmptyAndKeepsOnlyGoodLines) {
  fs::create_directories(images());
  spit(list(), "\xff\xfe.jpg\n");
  EXPECT_TRUE(read_skipped_photos(root(), "p").empty());
  spit(list(), "a.jpg\r\n../b.jpg\n\n.hashes\nc.jpg\na.jpg\n");
  EXPECT_EQ(read_skipped_photos(root(), "p"), (std::set<std::string>{"a.jpg", "c.jpg"}));
}

TEST_F(SkippedPhotos, AFailedWriteIsReportedAndLeavesTheListAsItWas) {
  fs::create_directories(images());
  ASSERT_TRUE(record_skipped_photo(root(), "p", "a.jpg").ok());
  {
    io::ScopedFaultHook fault([](io::FaultPoint point, const fs::path&) { return point == io::FaultPoint::Rename; });
    EXPECT_FALSE(record_skipped_photo(root(), "p", "b.jpg").ok());
    EXPECT_FALSE(forget_skipped_photo(root(), "p", "a.jpg").ok());
  }
  EXPECT_EQ(slurp(list()), "a.jpg\n");
}

// Removing a photo found to be no document takes its working images, its digest and its list
// line with it; the same photo can then be added again. Any other photo is refused untouched.
TEST_F(SkippedPhotos, RemovingOneTakesEverythingOfItAndNothingElse) {
  const std::string skipped = import("not a document");
  const std::string kept = import("a passport");
  ASSERT_FALSE(skipped.empty());
  ASSERT_FALSE(kept.empty());
  ASSERT_TRUE(write_project_rows(root(), "p", {ResultRow{{"row_id", "r1"}, {"source_files", kept}}}).ok());
  ASSERT_TRUE(record_skipped_photo(root(), "p", skipped).ok());
  const std::string stem = skipped.substr(0, 8);
  spit(images() / (stem + ".pp.jpg"), "working");
  spit(images() / (stem + ".tmp.jpg"), "copy");
  const std::string hashes_before = slurp(images() / ".hashes");
  ASSERT_NE(hashes_before.find(sha256_hex("not a document")), std::string::npos);

  // The photo of a row is not in the list: refused, nothing removed.
  auto refused = delete_skipped_photo(root(), "p", kept);
  ASSERT_TRUE(refused.ok());
  EXPECT_FALSE(*refused);
  EXPECT_TRUE(fs::exists(images() / kept));
  EXPECT_EQ(slurp(images() / ".hashes"), hashes_before);

  auto removed = delete_skipped_photo(root(), "p", skipped);
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_TRUE(*removed);
  EXPECT_EQ(names_in(images()), (std::vector<std::string>{".hashes", SKIPPED_LIST_NAME, kept}));
  EXPECT_EQ(slurp(images() / ".hashes"), sha256_hex("a passport") + "\n");
  EXPECT_EQ(slurp(list()), "");
  EXPECT_TRUE(list_skipped_photos(root(), "p").empty());

  // The same photo is new again; the passport is still a duplicate.
  EXPECT_NE(import("not a document"), "");
  EXPECT_EQ(import("a passport"), "");
}

}  // namespace
