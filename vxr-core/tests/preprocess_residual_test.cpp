#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/residual.h"
#include "preprocess_fixtures.h"
#include "preprocess_trace_capture.h"

namespace vxr_core::preprocess {
namespace {

using page_fixtures::ScopedTrace;

TEST(Residual, MedianPicksTheUpperMiddle) {
  struct Case {
    std::vector<uint8_t> v;
    uint8_t want;
  } cases[] = {{{}, 0}, {{5}, 5}, {{1, 9}, 9}, {{3, 1, 2}, 2}, {{4, 4, 1, 200}, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.size());
    EXPECT_EQ(median_u8(c.v), c.want);
  }
}

TEST(Residual, Decision) {
  struct Case {
    float trim, matte_share, total;
    bool apply;
  } cases[] = {
      {0.0f, 0.3f, 0.3f, true},   // no trim, matte 0.3: applied at full size
      {0.1f, 0.5f, 0.1f, false},  // a matte over 0.45 counts as 0
      {0.25f, 0.5f, 0.25f, true}, {0.1f, 0.12f, 0.208f, true}, {0.0f, 0.45f, 0.45f, true},  // 0.45 itself still counts
      {0.1f, 0.1f, 0.19f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.trim << " " << c.matte_share);
    const ResidualDecision d = residual_decision(c.trim, c.matte_share);
    EXPECT_NEAR(d.total, c.total, 1e-6);
    EXPECT_EQ(d.apply, c.apply);
  }
}

TEST(Residual, GuardBoxes) {
  const GuardBox none = guard_box_for(1000, 800, std::nullopt);
  EXPECT_EQ(none.x0, 150u);
  EXPECT_EQ(none.y0, 120u);
  EXPECT_EQ(none.x1, 850u);
  EXPECT_EQ(none.y1, 680u);
  const GuardBox face = guard_box_for(1000, 800, FaceRect{10, 700, 100, 90});
  EXPECT_EQ(face.x0, 0u);  // 10 − 30 clipped
  EXPECT_EQ(face.y0, 673u);
  EXPECT_EQ(face.x1, 140u);
  EXPECT_EQ(face.y1, 799u);  // clipped to H − 1
}

TEST(Residual, FillMatteStopsAtTheGuardAndTheTolerance) {
  cv::Mat img(50, 50, CV_8UC3, cv::Scalar(40, 80, 120));
  img(cv::Rect(20, 0, 2, 50)).setTo(cv::Scalar(200, 200, 200));  // a wall the fill cannot cross …
  img.at<cv::Vec3b>(30, 0) = cv::Vec3b(45, 80, 120);             // … and a pixel within tolerance
  const GuardBox guard{30, 10, 39, 39};
  const MatteFill fill = fill_matte(img, guard, {40, 80, 120}, 10.0f);
  // Everything but the wall (100 px) and the guard (300 px) is matte; the right side still
  // reaches the frame on its own.
  EXPECT_EQ(fill.count, 2500u - 100u - 300u);
  EXPECT_EQ(fill.painted.at<cv::Vec3b>(30, 0), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(fill.painted.at<cv::Vec3b>(20, 35), cv::Vec3b(40, 80, 120));  // guard untouched
  EXPECT_EQ(fill.painted.at<cv::Vec3b>(5, 20), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(fill_matte(img, guard, {40, 80, 120}, 0.0f).count, 0u);  // tolerance 0: no matte
}

TEST(Residual, SmallImagesAndNoContrastAreUnchanged) {
  ScopedTrace trace("VXR_DEBUG_STEPS");
  const cv::Mat narrow(2000, 99, CV_8UC1, cv::Scalar(10));
  EXPECT_EQ(trim_residual(narrow, FaceFinder{}).data, narrow.data);
  const cv::Mat flat(300, 400, CV_8UC1, cv::Scalar(200));
  EXPECT_EQ(trim_residual(flat, FaceFinder{}).data, flat.data);
  EXPECT_EQ(trace.take(), "");  // neither measured the image
}

TEST(Residual, TrimsDarkBands) {
  // A white document with a dark table band of 40 rows and 50 columns around it; row 30 holds
  // exactly 45 % content, so the top scan stops there.
  cv::Mat img(400, 500, CV_8UC3, cv::Scalar(30, 30, 30));
  img(cv::Rect(50, 40, 400, 320)).setTo(cv::Scalar(235, 235, 235));
  img(cv::Rect(0, 30, 225, 1)).setTo(cv::Scalar(235, 235, 235));
  ScopedTrace trace("VXR_DEBUG_STEPS");
  const cv::Mat out = trim_residual(img, FaceFinder{});
  // 30 rows off the top, 40 off the bottom, 50 off each side: 400 × 330.
  EXPECT_EQ(out.size(), cv::Size(400, 330));
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(trace.take(), "  STEP resid trim=34.0% matte=0.0% total=34.0% -> APPLY\n");
}

TEST(Residual, PaintsTheMatteWithoutTrimming) {
  // 400 × 400: a dark background ring outside the guard [60, 340]², light document elsewhere.
  // Every frame line is 60 % document, so no edge is trimmed; the background is reached through
  // the gaps and painted white.
  const cv::Vec3b bg(60, 60, 60), doc(230, 230, 230);
  cv::Mat img(400, 400, CV_8UC3, cv::Scalar(doc));
  cv::Mat background = cv::Mat::zeros(400, 400, CV_8UC1);
  background.setTo(255);
  background(cv::Rect(60, 60, 281, 281)).setTo(0);  // the guard stays document
  background(cv::Rect(1, 60, 59, 281)).setTo(0);    // side strips of document
  background(cv::Rect(341, 60, 58, 281)).setTo(0);
  background(cv::Rect(80, 0, 240, 1)).setTo(0);  // frame lines: 60 % document
  background(cv::Rect(80, 399, 240, 1)).setTo(0);
  background(cv::Rect(0, 80, 1, 240)).setTo(0);
  background(cv::Rect(399, 80, 1, 240)).setTo(0);
  img.setTo(cv::Scalar(bg), background);
  const int expected = cv::countNonZero(background);

  ScopedTrace trace("VXR_DEBUG_STEPS");
  const cv::Mat out = trim_residual(img, FaceFinder{});
  const std::string text = trace.take();
  ASSERT_EQ(out.size(), img.size());
  cv::Mat white;
  cv::inRange(out, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
  EXPECT_EQ(cv::countNonZero(white), expected);
  EXPECT_EQ(out.at<cv::Vec3b>(200, 200), doc);
  char line[128];
  std::snprintf(line, sizeof line, "  STEP resid trim=0.0%% matte=%.1f%% total=%.1f%% -> APPLY\n",
                expected * 100.0 / 160000.0, expected * 100.0 / 160000.0);
  EXPECT_EQ(text, line);
}

TEST(Residual, TightCropIsSkippedAndKeepsTheLayout) {
  cv::Mat img(400, 500, CV_8UC1, cv::Scalar(30));
  img(cv::Rect(10, 8, 480, 384)).setTo(cv::Scalar(235));
  ScopedTrace trace("VXR_DEBUG_STEPS");
  const cv::Mat out = trim_residual(img, FaceFinder{});
  EXPECT_EQ(out.data, img.data);
  EXPECT_EQ(out.type(), CV_8UC1);
  EXPECT_NE(trace.take().find("-> SKIP (tight crop)\n"), std::string::npos);
}

TEST(Residual, FaceGuardLimitsTheTrim) {
  // A face near the top: the top trim may not run into its guard.
  cv::Mat img(400, 500, CV_8UC3, cv::Scalar(30, 30, 30));
  img(cv::Rect(50, 40, 400, 320)).setTo(cv::Scalar(235, 235, 235));
  const FaceFinder face = [](const cv::Mat&) -> std::optional<FaceRect> { return FaceRect{200, 30, 60, 60}; };
  const cv::Mat out = trim_residual(img, face);
  // Guard rows start at 30 − 18 = 12: only 12 rows come off the top.
  EXPECT_EQ(out.rows, 400 - 12 - 40);
}

// A tinted page whose zone is printed on a white strip at its bottom, scanned on white: the
// zone's rows hold less ink than the content share, so the bottom scan would take them for
// background up to the guard. The trim stops short of the zone's band; every dark pixel stays.
TEST(Residual, NeverTrimsIntoTheZone) {
  cv::Mat img(900, 1200, CV_8UC3, cv::Scalar(250, 250, 250));
  img(cv::Rect(40, 40, 1120, 700)).setTo(cv::Scalar(200, 212, 222));
  fixtures::draw_mrz(img, 60, 790, 1080, 30);
  const auto dark_pixels = [](const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return cv::countNonZero(gray < 100);
  };
  const int ink = dark_pixels(img);
  ASSERT_GT(ink, 5000);
  const cv::Mat out = trim_residual(img, FaceFinder{});
  EXPECT_EQ(dark_pixels(out), ink);
}

}  // namespace
}  // namespace vxr_core::preprocess
