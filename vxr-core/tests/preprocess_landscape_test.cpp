#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/landscape_split.h"

namespace vxr_core::preprocess {
namespace {

// Checkerboard of 10-px squares a / b: every column of it averages exactly (a + b) / 2 when it
// spans an even number of squares.
void checker(cv::Mat& img, cv::Rect r, uint8_t a, uint8_t b) {
  for (int y = r.y; y < r.y + r.height; ++y) {
    for (int x = r.x; x < r.x + r.width; ++x) {
      img.at<uint8_t>(y, x) = (((x - r.x) / 10 + (y - r.y) / 10) % 2 == 0) ? a : b;
    }
  }
}

enum class Zone { Left, Right, None };

// A bright two-page spread w × h with a dark gutter in the middle, text texture in the upper
// part of both pages and a dense zone in the lower 30 % of one page. Column means outside the
// gutter equal `page` exactly.
cv::Mat spread(int w, int h, uint8_t page, Zone zone) {
  cv::Mat img(h, w, CV_8UC1, cv::Scalar(page));
  const int mid = w / 2;
  cv::rectangle(img, cv::Rect(mid - 20, 0, 40, h), cv::Scalar(30), cv::FILLED);
  const int text_rows = (h * 56 / 100) / 20 * 20;
  checker(img, cv::Rect(50, h / 10, mid - 90, text_rows), page - 50, page + 50);
  checker(img, cv::Rect(mid + 40, h / 10, w - mid - 90, text_rows), page - 50, page + 50);
  const cv::Rect left_zone(100, h * 3 / 4, mid - 200, 200 * h / 1000 / 20 * 20);
  const cv::Rect right_zone(mid + 100, h * 3 / 4, mid - 200, 200 * h / 1000 / 20 * 20);
  if (zone == Zone::Left) checker(img, left_zone, page - 50, page + 50);
  if (zone == Zone::Right) checker(img, right_zone, page - 50, page + 50);
  return img;
}

TEST(LandscapeSplit, KeepsThePageWithTheDenseLowerBand) {
  const cv::Mat right = spread(2000, 1000, 110, Zone::Right);
  const cv::Mat out = split_landscape(right);
  ASSERT_LT(out.cols, 2000);
  const int cut = 2000 - out.cols + 40;  // kept columns run from cut − 40 to the right edge
  EXPECT_GE(cut, 960);
  EXPECT_LE(cut, 1040);
  EXPECT_EQ(out.rows, 1000);
  EXPECT_EQ(cv::norm(out, right(cv::Rect(2000 - out.cols, 0, out.cols, 1000)), cv::NORM_INF), 0.0);

  const cv::Mat left = spread(2000, 1000, 110, Zone::Left);
  const cv::Mat out_left = split_landscape(left);
  const int cut_left = out_left.cols - 40;  // kept columns run from 0 to cut + 40
  EXPECT_GE(cut_left, 960);
  EXPECT_LE(cut_left, 1040);
  EXPECT_EQ(cv::norm(out_left, left(cv::Rect(0, 0, out_left.cols, 1000)), cv::NORM_INF), 0.0);
}

TEST(LandscapeSplit, Gates) {
  struct Case {
    const char* name;
    cv::Mat image;
  } cases[] = {
      {"ratio 1.84 is never split", spread(1840, 1000, 110, Zone::Right)},
      {"outer mean exactly 100 is not bright enough", spread(2000, 1000, 100, Zone::Right)},
      {"no edges in either lower band", spread(2000, 1000, 110, Zone::None)},
      {"luma lower than 50 px", cv::Mat(45, 2000, CV_8UC1, cv::Scalar(200))},
      {"uniform page without gutter", cv::Mat(1000, 2000, CV_8UC1, cv::Scalar(200))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat out = split_landscape(c.image);
    EXPECT_EQ(out.data, c.image.data);
    EXPECT_EQ(out.size(), c.image.size());
  }
  // The same spread at ratio 1.85 may be split.
  EXPECT_LT(split_landscape(spread(1850, 1000, 110, Zone::Right)).cols, 1850);
}

TEST(LandscapeSplit, KeepsPixelLayout) {
  cv::Mat grey = spread(2000, 1000, 110, Zone::Right);
  cv::Mat colour;
  cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
  const cv::Mat out = split_landscape(colour);
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_LT(out.cols, 2000);
}

}  // namespace
}  // namespace vxr_core::preprocess
