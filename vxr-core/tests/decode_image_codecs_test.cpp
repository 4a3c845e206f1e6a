// The image codecs the core opens on first use: each function reaches OpenCV's and answers as it
// does, for good data and bad.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "decode/image_codecs.h"
#include "kardelo_test/temp_dir.h"

namespace {

// A small colour picture with distinct values in each pixel, so a decoder that mixed up rows,
// channels or sizes shows.
cv::Mat pattern() {
  cv::Mat m(13, 21, CV_8UC3);
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 11, y * 17, (x + y) * 5);
  }
  return m;
}

double max_difference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

TEST(ImageCodecs, EncodesAndDecodesEachFormat) {
  struct Case {
    const char* ext;
    std::vector<int> params;
    double tolerance;  // JPEG is lossy
  };
  const std::vector<Case> cases = {
      {".png", {cv::IMWRITE_PNG_COMPRESSION, 1}, 0},
      {".jpg", {cv::IMWRITE_JPEG_QUALITY, 100}, 12},
  };
  const cv::Mat image = pattern();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(vxr_core::decode::encode_image(c.ext, image, bytes, c.params));
    ASSERT_FALSE(bytes.empty());
    const cv::Mat back = vxr_core::decode::decode_image(bytes, cv::IMREAD_COLOR);
    EXPECT_LE(max_difference(back, image), c.tolerance);
  }
}

TEST(ImageCodecs, ReadsAFile) {
  kardelo_test::TempDir dir("image-codecs");
  std::vector<unsigned char> png;
  ASSERT_TRUE(vxr_core::decode::encode_image(".png", pattern(), png));
  const auto path = dir.path() / "pattern.png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  EXPECT_EQ(max_difference(vxr_core::decode::read_image(path.string(), cv::IMREAD_COLOR), pattern()), 0);
  EXPECT_TRUE(vxr_core::decode::read_image((dir.path() / "missing.png").string(), cv::IMREAD_COLOR).empty());
}

TEST(ImageCodecs, DataThatIsNoImageDecodesEmpty) {
  const std::string text = "not an image at all, just some words";
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  EXPECT_TRUE(vxr_core::decode::decode_image(bytes, cv::IMREAD_COLOR).empty());
  // A PNG cut short after its header.
  std::vector<unsigned char> png;
  ASSERT_TRUE(vxr_core::decode::encode_image(".png", pattern(), png));
  png.resize(40);
  EXPECT_TRUE(vxr_core::decode::decode_image(png, cv::IMREAD_COLOR).empty());
}

TEST(ImageCodecs, AnUnknownFormatIsRefused) {
  std::vector<unsigned char> bytes;
  bool encoded = false;
  try {
    encoded = vxr_core::decode::encode_image(".nosuchformat", pattern(), bytes);
  } catch (const cv::Exception&) {
    encoded = false;  // OpenCV answers an unknown extension with an exception
  }
  EXPECT_FALSE(encoded);
}

}  // namespace
