// The preprocess task's decode of a stored photo: each photo that cannot be decoded (photos that
// would cost more memory than they weigh among them), or decodes damaged, is logged once with the
// photo and the cause, and a photo too large for the budget of full-size working memory reaches
// the chain at reduced size, read from its working copy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/budget.h"
#include "drawn_pages.h"
#include "hostile_photos.h"
#include "kardelo_test/log_capture.h"
#include "kardelo_test/temp_dir.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> encode_jpeg(const cv::Mat& image) {
  std::vector<unsigned char> jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
  return jpeg;
}

// A JPEG of `w` × `h` noisy pixels, large enough that cutting it leaves a real part of its scan.
std::string noisy_jpeg(int w, int h) {
  cv::Mat image(h, w, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const auto jpeg = encode_jpeg(image);
  return std::string(jpeg.begin(), jpeg.end());
}

// Through the whole task: one log line names the photo and the cause of its failure, or its
// damage, and nothing else is logged for it.
TEST(PhotoDecode, TheTaskLogsEachFailureOnceWithThePhotoAndTheCause) {
  kardelo_test::TempDir dir;
  const std::string whole = noisy_jpeg(160, 120);
  const struct {
    const char* what;
    const char* name;
    std::string bytes;  // stored scrambled; empty: not stored at all
    bool succeeds;
    std::string line;  // the one line logged, after "photo <path> "
  } cases[] = {
      {"missing photo", "a0000001.jpg", "", false, "failed: it cannot be read: "},
      {"text named .jpg", "a0000002.jpg", "just some text\n", false,
       "failed: it cannot be decoded: not a JPEG image: it holds text"},
      {"truncated JPEG", "a0000003.jpg", whole.substr(0, whole.size() / 2), true,
       "is damaged: the file ends before its image data does; the missing part is grey"},
      {"PNG with a runaway text chunk", "a0000004.png", hostile_photos::png_with_runaway_chunk("zTXt"), false,
       "failed: it cannot be decoded: its zTXt chunk at byte 33 declares 2147483647 bytes, past the end of the file "
       "(556 bytes)"},
      {"progressive JPEG declaring 13000 x 13000", "a0000005.jpg",
       hostile_photos::progressive_jpeg_declaring(13000, true), false,
       "failed: it cannot be decoded: its header promises a JPEG coded in several scans whose decoder holds every "
       "coefficient of the image (1014000000 bytes) beside 126750000 bytes decoded, over the limit of 536870912"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path photo = dir.path() / c.name;
    if (!c.bytes.empty()) {
      ASSERT_TRUE(vxr_core::project::write_encrypted(photo, c.bytes).ok());
    }
    kardelo_test::LogCapture logged;
    const auto done = preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
    const std::vector<std::string> lines = logged.lines();
    EXPECT_EQ(done.has_value(), c.succeeds);
    ASSERT_EQ(lines.size(), 1u) << logged.text();
    EXPECT_EQ(lines[0].rfind("photo " + photo.string() + " " + c.line, 0), 0u) << lines[0];
    EXPECT_FALSE(fs::exists(working_file_path(photo, "tmp.jpg")) && !c.succeeds);
  }
}

using fixtures::drawn_page;
using fixtures::encoded;

struct EnvGuard {
  EnvGuard(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~EnvGuard() { ::unsetenv(name_); }
  const char* name_;
};

// Through the whole task: the chain gets the reduced photo, read from the working copy (the
// step trace names the size the chain started from), and the working image is written.
TEST(PhotoDecode, TheTaskRunsTheChainOnTheReducedPhoto) {
  kardelo_test::TempDir dir;
  const fs::path photo = dir.path() / "b0000001.jpg";
  ASSERT_TRUE(vxr_core::project::write_encrypted(photo, encoded(drawn_page({8200, 4200}), ".jpg")).ok());
  vxr_core::preprocess::PreprocessOptions options;
  options.orient = options.deskew = options.landscape_split = options.half_split = options.card_crop = false;
  options.residual_trim = options.content_crop = options.bilateral = options.illumination = false;
  options.highlight = false;
  options.clahe_clip = 0.0;
  options.sharpen_amount = 0.0f;
  const EnvGuard steps("VXR_DEBUG_STEPS", "");
  kardelo_test::LogCapture logged;
  const auto done = preprocess_image_task(photo, options);
  ASSERT_TRUE(done.has_value()) << logged.text();
  EXPECT_NE(logged.text().find("  STEP raw   4100x2100 "), std::string::npos) << logged.text();
  EXPECT_NE(logged.text().find("  STEP final 2044x1036\n"), std::string::npos) << logged.text();
  const cv::Mat working = cv::imread(done->pp_path.string(), cv::IMREAD_UNCHANGED);
  EXPECT_EQ(working.size(), cv::Size(2044, 1036));
  EXPECT_EQ(vxr_core::decode::full_size_photo_budget().in_use(), 0u);
}

}  // namespace
}  // namespace zelvor_app
