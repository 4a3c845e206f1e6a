// Orientation: quarter turns, the dense edge strip test, and the three rules of orient_document.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/primitives.h"
#include "preprocess/orient.h"
#include "preprocess_fixtures.h"

namespace vp = vxr_core::preprocess;
using vp::Side;

namespace {

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(RotateUpright, QuarterTurnsByPixelCopy) {
  // A 3 × 2 gray image with distinct values, so every destination pixel names its source.
  const cv::Mat src = (cv::Mat_<std::uint8_t>(2, 3) << 1, 2, 3, 4, 5, 6);
  EXPECT_FALSE(vp::rotate_upright(src, Side::Bottom).has_value());

  const cv::Mat top = *vp::rotate_upright(src, Side::Top);
  ASSERT_EQ(top.type(), CV_8UC3);  // rotated pages become 8-bit colour
  EXPECT_EQ(top.size(), cv::Size(3, 2));
  EXPECT_EQ(top.at<cv::Vec3b>(0, 0)[0], 6);
  EXPECT_EQ(top.at<cv::Vec3b>(1, 2)[0], 1);

  // Left: destination (y, w − 1 − x) takes source (x, y); the result is 2 wide, 3 high.
  const cv::Mat left = *vp::rotate_upright(src, Side::Left);
  EXPECT_EQ(left.size(), cv::Size(2, 3));
  EXPECT_EQ(left.at<cv::Vec3b>(2, 0)[0], 1);  // source (0, 0) → (0, 2)
  EXPECT_EQ(left.at<cv::Vec3b>(0, 0)[0], 3);  // source (2, 0) → (0, 0)

  // Right: destination (h − 1 − y, x) takes source (x, y).
  const cv::Mat right = *vp::rotate_upright(src, Side::Right);
  EXPECT_EQ(right.size(), cv::Size(2, 3));
  EXPECT_EQ(right.at<cv::Vec3b>(0, 1)[0], 1);  // source (0, 0) → (1, 0)
  EXPECT_EQ(right.at<cv::Vec3b>(2, 0)[0], 6);  // source (2, 1) → (0, 2)
}

// Edge masks of 400 × 300 with a chosen share of edge pixels in given column or row ranges.
cv::Mat mask_with(std::initializer_list<std::pair<cv::Rect, int>> fills) {
  cv::Mat m(300, 400, CV_8UC1, cv::Scalar(0));
  for (const auto& [r, every] : fills) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) {
        if ((y * 400 + x) % every == 0) m.at<std::uint8_t>(y, x) = 255;
      }
    }
  }
  return m;
}

TEST(SideStripDense, Table) {
  // Right: outer strip = columns [328, 400) (o = 72), inner [280, 328) (i = 48).
  struct Case {
    const char* name;
    cv::Mat mask;
    std::array<bool, 4> dense;  // Top, Bottom, Left, Right
  } cases[] = {
      {"right strip full", mask_with({{cv::Rect(328, 0, 72, 300), 2}}), {false, false, false, true}},
      {"right strip, inner strip as dense", mask_with({{cv::Rect(280, 0, 120, 300), 2}}), {false, false, false, false}},
      {"top and bottom strips",
       mask_with({{cv::Rect(0, 0, 400, 54), 3}, {cv::Rect(0, 246, 400, 54), 3}}),
       {true, true, false, false}},
      {"empty", mask_with({}), {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::side_strip_dense(c.mask, Side::Top), c.dense[0]);
    EXPECT_EQ(vp::side_strip_dense(c.mask, Side::Bottom), c.dense[1]);
    EXPECT_EQ(vp::side_strip_dense(c.mask, Side::Left), c.dense[2]);
    EXPECT_EQ(vp::side_strip_dense(c.mask, Side::Right), c.dense[3]);
  }
}

TEST(SideStripDense, DensityThresholdIsExclusive) {
  // Outer left strip of a 100 × 100 mask: 18 columns × 100 rows = 1800 pixels; 108 = 6 % exactly.
  cv::Mat m(100, 100, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 108; ++i) m.at<std::uint8_t>(i % 100, i / 100) = 255;
  EXPECT_FALSE(vp::side_strip_dense(m, Side::Left));
  m.at<std::uint8_t>(50, 5) = 255;  // 109 pixels
  EXPECT_TRUE(vp::side_strip_dense(m, Side::Left));
  // Too small a mask is never dense.
  EXPECT_FALSE(vp::side_strip_dense(cv::Mat(79, 400, CV_8UC1, cv::Scalar(255)), Side::Top));
  EXPECT_FALSE(vp::side_strip_dense(cv::Mat(400, 49, CV_8UC1, cv::Scalar(255)), Side::Top));
}

TEST(OrientDocument, MrzBandTurnedToTheBottom) {
  const cv::Mat page = fixtures::passport_page();
  for (int turns : {0, 1, 2, 3}) {
    SCOPED_TRACE(turns);
    // The face side passed in disagrees on purpose: the MRZ rule comes first.
    const cv::Mat out = vp::orient_document(fixtures::turned(page, turns), Side::Left);
    EXPECT_TRUE(same_pixels(out, page));
  }
}

TEST(OrientDocument, FaceSideTurnsLikeTheVoteCopy) {
  // A plain image: no MRZ band, no edges; only the face side decides.
  cv::Mat img(240, 320, CV_8UC3, cv::Scalar(200, 200, 200));
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(1, 2, 3);
  struct Case {
    Side face;
    int flag;  // -1: unchanged
  } cases[] = {{Side::Top, -1},
               {Side::Bottom, cv::ROTATE_180},
               {Side::Left, cv::ROTATE_90_CLOCKWISE},
               {Side::Right, cv::ROTATE_90_COUNTERCLOCKWISE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(vp::side_name(c.face));
    cv::Mat want = img.clone();
    if (c.flag >= 0) cv::rotate(img, want, c.flag);
    EXPECT_TRUE(same_pixels(vp::orient_document(img.clone(), c.face), want));
  }
}

TEST(OrientDocument, SingleDenseEdgeStripGoesToTheBottom) {
  // Vertical bars in the rightmost 17 % only: a dense right strip, nothing else.
  cv::Mat img(600, 800, CV_8UC3, cv::Scalar(240, 240, 240));
  for (int x = 664; x < 790; x += 14) cv::rectangle(img, cv::Rect(x, 20, 6, 560), cv::Scalar(20, 20, 20), cv::FILLED);
  cv::Mat want;
  cv::rotate(img, want, cv::ROTATE_90_CLOCKWISE);
  EXPECT_TRUE(same_pixels(vp::orient_document(img.clone(), Side::None), want));

  // The same bars at the top and the bottom: two dense sides, no turn.
  cv::Mat two(600, 800, CV_8UC3, cv::Scalar(240, 240, 240));
  for (int y = 8; y < 100; y += 14) cv::rectangle(two, cv::Rect(20, y, 760, 6), cv::Scalar(20, 20, 20), cv::FILLED);
  for (int y = 500; y < 592; y += 14) cv::rectangle(two, cv::Rect(20, y, 760, 6), cv::Scalar(20, 20, 20), cv::FILLED);
  EXPECT_TRUE(same_pixels(vp::orient_document(two.clone(), Side::None), two));
}

TEST(OrientDocument, SmallImagesAreNeverTurned) {
  const cv::Mat page = fixtures::turned(fixtures::passport_page(), 2);
  cv::Mat thin;
  cv::resize(page, thin, cv::Size(99, 2000));
  EXPECT_TRUE(same_pixels(vp::orient_document(thin.clone(), Side::Bottom), thin));
  // A 4000 × 300 image with neither band nor face: the 400 × 30 analysis copy tests no side.
  cv::Mat wide(300, 4000, CV_8UC3, cv::Scalar(240, 240, 240));
  for (int x = 3300; x < 3990; x += 70) cv::rectangle(wide, cv::Rect(x, 0, 30, 300), cv::Scalar(0, 0, 0), cv::FILLED);
  EXPECT_TRUE(same_pixels(vp::orient_document(wide.clone(), Side::None), wide));
}

}  // namespace
