// MRZ band locator: kernel sizes, the thickness gate, and rendered OCR-B zones at each edge.
#include <cstdlib>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kardelo_test/log_capture.h"
#include "preprocess/doc_features/morphology.h"
#include "preprocess/doc_features/mrz.h"
#include "preprocess_fixtures.h"

namespace vp = vxr_core::preprocess;
using vp::Side;

namespace {

TEST(MrzKernels, SizesFollowTheShorterSide) {
  struct Case {
    int w, h;
    vp::MrzKernels want;
  } cases[] = {
      {800, 600, {15, 7, 36, 22}},   // 0.035 × 600 = 21 raised to 22
      {300, 250, {11, 5, 21, 22}},   // every size at its minimum
      {800, 1000, {20, 9, 48, 28}},  // m = 800: the largest the 800 px copy allows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const vp::MrzKernels k = vp::mrz_kernel_sizes(std::min(c.w, c.h));
    EXPECT_EQ(k.char_a, c.want.char_a);
    EXPECT_EQ(k.char_b, c.want.char_b);
    EXPECT_EQ(k.merge_a, c.want.merge_a);
    EXPECT_EQ(k.merge_b, c.want.merge_b);
  }
}

TEST(RectMask, AllPointsSetWithCentreOrigin) {
  const cv::Mat m = vp::rect_mask(5, 3);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(cv::countNonZero(m), 15);
}

TEST(RectMaskDeathTest, SizesOutsideTheLimitStop) {
  EXPECT_DEATH(vp::rect_mask(128, 3), "assertion failed: w >= 1 && h >= 1 && w < 128 && h < 128");
  EXPECT_DEATH(vp::rect_mask(3, 0), "assertion failed");
}

TEST(MrzBand, SmallImagesGiveNoBand) {
  const cv::Mat narrow(1000, 199, CV_8UC3, cv::Scalar(255, 255, 255));
  EXPECT_FALSE(vp::locate_mrz_band(narrow, 0.06f).found());
  const cv::Mat blank(200, 200, CV_8UC3, cv::Scalar(255, 255, 255));
  EXPECT_FALSE(vp::locate_mrz_band(blank, 0.06f).found());
}

// A page with the two MRZ lines at the bottom, turned so that the zone lies at each edge.
TEST(MrzBand, RenderedZoneIsFoundAtEachEdge) {
  const cv::Mat page = fixtures::passport_page();
  struct Case {
    int quarter_turns_cw;
    Side side;
  } cases[] = {{0, Side::Bottom}, {1, Side::Left}, {2, Side::Top}, {3, Side::Right}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "turns " << c.quarter_turns_cw);
    const cv::Mat img = fixtures::turned(page, c.quarter_turns_cw);
    const vp::MrzBand band = vp::locate_mrz_band(img, 0.06f);
    ASSERT_TRUE(band.found());
    EXPECT_EQ(band.side, c.side);
    EXPECT_GE(band.score, 0.35f);
    EXPECT_LE(band.score, 1.0f);
    EXPECT_LE(band.x + band.width, static_cast<std::uint32_t>(img.cols));
    EXPECT_LE(band.y + band.height, static_cast<std::uint32_t>(img.rows));
  }
}

// The band's box maps back to the input's pixels: a 4000 × 3000 photo is analysed at 800 × 600.
TEST(MrzBand, BoxMapsBackToTheInput) {
  const cv::Mat small = fixtures::passport_page(800, 600);
  const vp::MrzBand at800 = vp::locate_mrz_band(small, 0.06f);
  ASSERT_TRUE(at800.found());
  cv::Mat big;
  cv::resize(small, big, cv::Size(4000, 3000), 0, 0, cv::INTER_NEAREST);
  const vp::MrzBand at4000 = vp::locate_mrz_band(big, 0.06f);
  ASSERT_TRUE(at4000.found());
  EXPECT_EQ(at4000.side, Side::Bottom);
  // Five times the box of the 800 px analysis, give or take the resampling of the copy.
  EXPECT_NEAR(at4000.y, at800.y * 5.0, 25.0);
  EXPECT_NEAR(at4000.height, at800.height * 5.0, 25.0);
  EXPECT_NEAR(at4000.width, at800.width * 5.0, 25.0);
  EXPECT_NEAR(at4000.score, at800.score, 0.02);
}

// A band 5 % of the height thick fails the shape test at 0.06 and passes it at 0.035.
TEST(MrzBand, ThicknessGate) {
  const int w = 1000, h = 800;
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(240, 240, 240));
  // One OCR-B line, its ink stretched to 40 px (5 % of the height) across 880 px.
  cv::Mat strip(80, 1000, CV_8UC3, cv::Scalar(240, 240, 240));
  fixtures::TextPainter ocrb(fixtures::OCR_B);
  ocrb.draw(strip, fixtures::mrz_lines()[1], cv::Point(10, 60), 36, cv::Scalar(10, 10, 10));
  cv::Mat gray;
  cv::cvtColor(strip, gray, cv::COLOR_BGR2GRAY);
  const cv::Rect ink = cv::boundingRect(gray < 128);
  cv::Mat line;
  cv::resize(strip(ink), line, cv::Size(880, 40), 0, 0, cv::INTER_AREA);
  line.copyTo(page(cv::Rect(60, 680, 880, 40)));
  const vp::MrzBand thick = vp::locate_mrz_band(page, 0.06f);
  const vp::MrzBand thin = vp::locate_mrz_band(page, 0.035f);
  EXPECT_FALSE(thick.found());
  ASSERT_TRUE(thin.found());
  const float short_r = static_cast<float>(thin.height) / h;
  EXPECT_GE(short_r, 0.035f);
  EXPECT_LT(short_r, 0.06f);
  EXPECT_EQ(thin.side, Side::Bottom);
}

TEST(MrzBand, PlainTextPageHasNoBand) {
  cv::Mat page(800, 1000, CV_8UC3, cv::Scalar(240, 240, 240));
  fixtures::TextPainter sans(fixtures::NOTO_SANS);
  for (int i = 0; i < 6; ++i) sans.draw(page, "Lorem ipsum dolor sit amet", cv::Point(80, 120 + i * 90), 30);
  EXPECT_FALSE(vp::locate_mrz_band(page, 0.06f).found());
}

TEST(MrzBand, TraceLinesUnderDebugVariable) {
  const cv::Mat page = fixtures::passport_page(800, 600);
  setenv("VXR_DEBUG_MRZ", "", 1);
  kardelo_test::LogCapture logged;
  (void)vp::locate_mrz_band(page, 0.06f);
  const std::string err = logged.take();
  unsetenv("VXR_DEBUG_MRZ");
  EXPECT_NE(err.find("  resized=800x600 scale=1.000\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  [H] otsu_level="), std::string::npos) << err;
  EXPECT_NE(err.find(" char_kernel=15x7 merge_kernel=36x22 contours="), std::string::npos) << err;
  EXPECT_NE(err.find("  [V] otsu_level="), std::string::npos) << err;
  EXPECT_NE(err.find("peaks="), std::string::npos) << err;

  kardelo_test::LogCapture logged2;
  (void)vp::locate_mrz_band(page, 0.06f);
  EXPECT_EQ(logged2.take(), "");
}

}  // namespace
