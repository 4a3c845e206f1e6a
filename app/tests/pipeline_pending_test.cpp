// Which photos wait for a run, and merging a run's rows while the operator edits the table.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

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
  huge[16] = 0;
  huge[17] = 1;
  huge[18] = 0x11;
  huge[19] = 0x70;
  huge[20] = 0;
  huge[21] = 1;
  huge[22] = 0x11;
  huge[23] = 0x70;
  EXPECT_GT(*promised_decoded_bytes(huge), MAX_DECODED_IMAGE_BYTES);
}

// The bytes of a PNG as far as the decode guard reads them: signature, IHDR, the chunks given
// (type and data), then an IDAT. Checksums are left zero: the guard never reads them.
std::string png_header(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colour,
                       const std::vector<std::pair<std::string, std::string>>& chunks = {}) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR", be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(colour)} +
                           std::string(3, '\0'));
  for (const auto& [type, data] : chunks) png += chunk(type, data);
  return png + chunk("IDAT", std::string(64, '\x55'));
}

TEST(WorkingFiles, PngGuardCountsWhatTheDecoderProduces) {
  const std::pair<std::string, std::string> trns{"tRNS", std::string(6, '\0')};
  const std::pair<std::string, std::string> plte{"PLTE", std::string(6, '\1')};
  const std::pair<std::string, std::string> text{"tEXt", "Comment\0x"};
  struct Case {
    const char* what;
    std::string png;
    std::uint64_t bytes_per_pixel;
  };
  const Case cases[] = {
      {"grey 8-bit", png_header(10, 10, 8, 0), 1},
      {"grey with tRNS (dropped)", png_header(10, 10, 8, 0, {trns}), 1},
      {"grey 16-bit", png_header(10, 10, 16, 0), 2},
      {"grey 1-bit (expanded)", png_header(10, 10, 1, 0), 1},
      {"colour", png_header(10, 10, 8, 2), 3},
      {"colour with tRNS after a text chunk", png_header(10, 10, 8, 2, {text, trns}), 4},
      {"colour 16-bit with tRNS", png_header(10, 10, 16, 2, {trns}), 8},
      {"palette", png_header(10, 10, 8, 3, {plte}), 3},
      {"palette with tRNS", png_header(10, 10, 8, 3, {plte, trns}), 4},
      {"grey with alpha", png_header(10, 10, 8, 4), 4},
      {"grey with alpha 16-bit", png_header(10, 10, 16, 4), 8},
      {"colour with alpha", png_header(10, 10, 8, 6), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(promised_decoded_bytes(c.png), 100u * c.bytes_per_pixel);
  }
  // Checked against the decoder itself on the layouts OpenCV can write.
  for (int type : {CV_8UC1, CV_16UC1, CV_8UC3, CV_16UC3, CV_8UC4}) {
    SCOPED_TRACE("encoded type " + std::to_string(type));
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 5, type, cv::Scalar::all(7)), png));
    const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(promised_decoded_bytes(std::string(png.begin(), png.end())), decoded.total() * decoded.elemSize());
  }
  // A grey-with-alpha header declaring 16000 x 16000 pixels decodes to 1 GB: refused unread.
  EXPECT_GT(*promised_decoded_bytes(png_header(16000, 16000, 8, 4)), MAX_DECODED_IMAGE_BYTES);
  EXPECT_GT(*promised_decoded_bytes(png_header(16000, 16000, 8, 2, {trns})), MAX_DECODED_IMAGE_BYTES);
  // The largest dimensions a header can hold never wrap round to a small promise.
  EXPECT_EQ(promised_decoded_bytes(png_header(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6)), UINT64_MAX);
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
