#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/deskew.h"
#include "preprocess/geometry/projection.h"
#include "preprocess_page_fixtures.h"

namespace vxr_core::preprocess {
namespace {

using page_fixtures::text_page;
using page_fixtures::tilt;

TEST(ProjectionScore, EmptyMaskScoresZero) {
  EXPECT_EQ(projection_score(cv::Mat(0, 0, CV_8UC1), 1.0f), 0.0);
  EXPECT_EQ(projection_score(cv::Mat::zeros(50, 80, CV_8UC1), 3.0f), 0.0);
}

TEST(ProjectionScore, LinesFallingRightScoreBestAtPositiveAngle) {
  // Thin lines y = y0 + x·tan(2°): lines that fall to the right by 2 degrees.
  cv::Mat mask = cv::Mat::zeros(400, 600, CV_8UC1);
  const double slope = std::tan(2.0 * CV_PI / 180.0);
  for (int y0 = 20; y0 < 360; y0 += 30) {
    for (int x = 0; x < 600; ++x) mask.at<uint8_t>(y0 + static_cast<int>(std::lround(x * slope)), x) = 255;
  }
  const double at_plus = projection_score(mask, 2.0f);
  EXPECT_GT(at_plus, projection_score(mask, 0.0f));
  EXPECT_GT(at_plus, projection_score(mask, -2.0f));
  EXPECT_GT(at_plus, projection_score(mask, 1.0f));
}

TEST(Deskew, AnalysisCopySizes) {
  struct Case {
    int w, h, mw, mh;
  } cases[] = {{400, 300, 300, 225}, {200, 100, 300, 150}, {1200, 800, 600, 400}, {600, 600, 300, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const cv::Mat mask = deskew_edge_mask(cv::Mat(c.h, c.w, CV_8UC3, cv::Scalar(200, 200, 200)), 0.5f);
    EXPECT_EQ(mask.cols, c.mw);
    EXPECT_EQ(mask.rows, c.mh);
    EXPECT_EQ(mask.type(), CV_8UC1);
  }
}

TEST(Deskew, AcceptanceGates) {
  struct Case {
    double base, score;
    float angle;
    bool accepted;
  } cases[] = {
      {100.0, 105.0, 1.0f, true},                           // a gain of exactly 5 % is enough
      {100.0, 104.9, 1.0f, false},                          // just below 5 %
      {100.0, 200.0, 0.3f, true},                           // exactly 0.3 degrees is applied
      {100.0, 200.0, 0.2f, false},                          // 0.2 degrees never, whatever the gain
      {100.0, 200.0, -0.3f, true}, {0.0, 0.0, 1.0f, true},  // no base score: only the angle decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "base " << c.base << " score " << c.score << " angle " << c.angle);
    EXPECT_EQ(skew_accepted(SkewEstimate{c.angle, c.score, c.base}), c.accepted);
  }
}

TEST(Deskew, LevelsAPageTiltedByOneDegree) {
  const cv::Mat page = tilt(text_page(1200, 900), 1.0);
  const SkewEstimate est = estimate_skew(deskew_edge_mask(page, 0.5f), 8.0f);
  EXPECT_NEAR(est.angle, 1.0f, 0.15f);
  ASSERT_TRUE(skew_accepted(est));

  const cv::Mat out = deskew(page, 0.5f, 8.0f);
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_GT(out.cols, page.cols);  // a rotated page lands on an enlarged canvas
  EXPECT_GT(out.rows, page.rows);
  const SkewEstimate after = estimate_skew(deskew_edge_mask(out, 0.5f), 8.0f);
  EXPECT_LT(std::fabs(after.angle), 0.3f);
}

TEST(Deskew, LevelsBothDirections) {
  for (const double deg : {-3.0, 3.0, 6.5}) {
    SCOPED_TRACE(deg);
    const cv::Mat page = tilt(text_page(1000, 800), deg);
    const SkewEstimate est = estimate_skew(deskew_edge_mask(page, 0.5f), 8.0f);
    EXPECT_NEAR(est.angle, deg, 0.15);
  }
}

TEST(Deskew, IgnoresSmallTiltAndBlankPage) {
  const cv::Mat slight = tilt(text_page(1200, 900), 0.2);
  const cv::Mat out = deskew(slight, 0.5f, 8.0f);
  EXPECT_EQ(out.data, slight.data);  // untouched, not even converted

  const cv::Mat blank(600, 800, CV_8UC1, cv::Scalar(250));
  const SkewEstimate est = estimate_skew(deskew_edge_mask(blank, 0.5f), 8.0f);
  EXPECT_EQ(est.angle, 0.0f);
  EXPECT_EQ(deskew(blank, 0.5f, 8.0f).data, blank.data);
}

TEST(Deskew, RotationCanvasAndSignConvention) {
  // A 1000 × 500 page with one dark line falling to the right by 2 degrees.
  cv::Mat page(500, 1000, CV_8UC3, cv::Scalar(200, 200, 200));
  const double slope = std::tan(2.0 * CV_PI / 180.0);
  for (int x = 100; x < 900; ++x) {
    const int y = 250 + static_cast<int>(std::lround((x - 500) * slope));
    cv::rectangle(page, cv::Rect(x, y - 1, 1, 3), cv::Scalar(0, 0, 0), cv::FILLED);
  }
  const cv::Mat out = rotate_onto_white(page, 2.0f);
  ASSERT_EQ(out.cols, 1017);
  ASSERT_EQ(out.rows, 535);
  for (const cv::Point p : {cv::Point(0, 0), cv::Point(1016, 0), cv::Point(0, 534), cv::Point(1016, 534)}) {
    SCOPED_TRACE(testing::Message() << p);
    EXPECT_EQ(out.at<cv::Vec3b>(p), cv::Vec3b(255, 255, 255));
  }
  // The line is level after the rotation: its darkest row is the same at both ends.
  const auto darkest_row = [&](int x) {
    int best = 0, best_v = 1000;
    for (int y = 0; y < out.rows; ++y) {
      const int v = out.at<cv::Vec3b>(y, x)[0];
      if (v < best_v) best_v = v, best = y;
    }
    return best;
  };
  const int x_shift = (out.cols - page.cols) / 2;
  EXPECT_NEAR(darkest_row(150 + x_shift), darkest_row(850 + x_shift), 1);
  EXPECT_NEAR(darkest_row(500 + x_shift), out.rows / 2, 2);
  // Inside the canvas the grey page keeps its value.
  EXPECT_EQ(out.at<cv::Vec3b>(100, 508), cv::Vec3b(200, 200, 200));
}

TEST(Deskew, ZeroAngleRotationCopiesInteriorExactly) {
  const cv::Mat page = text_page(300, 200);
  const cv::Mat out = rotate_onto_white(page, 0.0f);
  ASSERT_EQ(out.size(), page.size());
  // The last column and row have no right/lower neighbour and turn white; the rest is copied.
  EXPECT_EQ(cv::norm(out(cv::Rect(0, 0, 299, 199)), page(cv::Rect(0, 0, 299, 199)), cv::NORM_INF), 0.0);
  EXPECT_EQ(out.at<cv::Vec3b>(199, 299), cv::Vec3b(255, 255, 255));
}

}  // namespace
}  // namespace vxr_core::preprocess
