// Large scan-like pages drawn by the photo decoding tests, and their encoded files.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fixtures {

// A scan-like page of `size`: white, with black squares of 64 px in a band across the top, a
// black bar and a grey block, so that a reduced decode has edges to keep and areas to average.
inline cv::Mat drawn_page(cv::Size size, int type = CV_8UC3) {
  cv::Mat page(size, type, cv::Scalar::all(255));
  for (int x = 256; x + 64 <= size.width - 256; x += 128) {
    cv::rectangle(page, cv::Rect(x, 256, 64, 64), cv::Scalar::all(0), cv::FILLED);
  }
  cv::rectangle(page, cv::Rect(256, size.height / 2, size.width - 512, 96), cv::Scalar::all(0), cv::FILLED);
  cv::rectangle(page, cv::Rect(256, size.height - 1024, 1024, 512), cv::Scalar::all(128), cv::FILLED);
  return page;
}

// `image` encoded as `ext` (".png" uncompressed, ".jpg" at quality 95); an encoder failure fails
// the calling test.
inline std::string encoded(const cv::Mat& image, const char* ext) {
  std::vector<unsigned char> bytes;
  EXPECT_TRUE(cv::imencode(ext, image, bytes, {cv::IMWRITE_PNG_COMPRESSION, 0, cv::IMWRITE_JPEG_QUALITY, 95}));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace fixtures
