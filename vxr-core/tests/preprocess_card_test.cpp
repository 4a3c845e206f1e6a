/*
 * Checks how a card is cut out of a photo starting from the face on it. The face rectangle gives
 * an estimated card box, a search down the brightness of its rows may move the bottom edge up to a
 * dark band, and the crop joins both steps. Each step is tested alone on small numbers first, then
 * together on a drawn photo. Trace text switched on by VXR_DEBUG_CARD shows the values in between,
 * so a `ScopedTrace` has to exist before the call it records.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/card_crop.h"
#include "preprocess_trace_capture.h"

namespace vxr_core::preprocess {
namespace {

using page_fixtures::ScopedTrace;

// Stands in for a face detector: it ignores the image and returns the same rectangle each time.
// The face is captured by value, so the finder can outlive the argument.
FaceFinder fixed_face(FaceRect face) {
  return [face](const cv::Mat&) -> std::optional<FaceRect> { return face; };
}

// The face centre is (675, 590) and the card 1014 × 642, placed with its corner at (452, 302). The
// pad is 642/18 = 35, which gives 452 − 35 = 417 and 302 + 642 + 35 = 979.
TEST(CardBox, WorkedExample) {
  const std::optional<CardBox> box = estimate_card_box(2000, 1500, FaceRect{600, 500, 150, 180});
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->x0, 417);
  EXPECT_EQ(box->y0, 267);
  EXPECT_EQ(box->x1, 1501);
  EXPECT_EQ(box->y1, 979);
}

// The face must be under 0.22 of the image height and the box at least a fifth of its area. In the
// last row the padded box would cover 1084 × 712 = 771,808 pixels, but clamping leaves 901 × 479 =
// 431,579, below the 600,000 needed.
TEST(CardBox, Gates) {
  struct Case {
    const char* name;
    int32_t w, h;
    FaceRect face;
    bool accepted;
  } cases[] = {
      {"ratio exactly 0.22 is refused", 3000, 1000, {1000, 300, 200, 220}, false},
      {"ratio 0.2199 is accepted", 16000, 10000, {4000, 3000, 2000, 2199}, true},
      {"card below a fifth of the image", 4000, 3000, {100, 100, 150, 180}, false},
      {"clamped box below a fifth", 2000, 1500, {0, 0, 150, 180}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(estimate_card_box(c.w, c.h, c.face).has_value(), c.accepted);
  }
}

TEST(CardBox, PaddingHasAFloorOf12) {
  // Face height 60: card_h = 214, 214/18 = 11, so the pad is 12 on each side.
  const std::optional<CardBox> box = estimate_card_box(600, 450, FaceRect{200, 150, 50, 60});
  ASSERT_TRUE(box.has_value());
  // card_w = 338, cx = 225, cy = 180: left = 225 − 74 = 151, top = 180 − 96 = 84.
  EXPECT_EQ(box->x0, 151 - 12);
  EXPECT_EQ(box->y0, 84 - 12);
  EXPECT_EQ(box->x1, 151 + 338 + 12);
  EXPECT_EQ(box->y1, 84 + 214 + 12);
}

// A luma image of 10 columns whose rows from `dark_from` on are dark.
cv::Mat profile(int rows, int dark_from, uint8_t bright, uint8_t dark) {
  cv::Mat img(rows, 10, CV_8UC1, cv::Scalar(bright));
  img(cv::Rect(0, dark_from, 10, rows - dark_from)).setTo(cv::Scalar(dark));
  return img;
}

// Of 100 rows a dark run needs 12, so one starting at row 90 has only 10 and is ignored. An
// accepted run puts the bottom 4 rows past its start: 40 becomes 44.
TEST(CardBottom, DarkRunSearch) {
  struct Case {
    const char* name;
    int dark_from;
    int want;
  } cases[] = {
      {"run starting at exactly 40 % moves the bottom", 40, 44},
      {"run starting at 39 % keeps the bottom", 39, 100},
      {"run too short", 90, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refine_card_bottom(profile(100, c.dark_from, 200, 50), 0, 10, 0, 100), c.want);
  }
}

TEST(CardBottom, LowContrastKeepsTheBottomWithoutTrace) {
  // Dark rows average 170.1 (nine columns 170, one 171): a range of 29.9 levels.
  cv::Mat img = profile(100, 50, 200, 170);
  img(cv::Rect(9, 50, 1, 50)).setTo(cv::Scalar(171));
  ScopedTrace trace("VXR_DEBUG_CARD");
  EXPECT_EQ(refine_card_bottom(img, 0, 10, 0, 100), 100);
  // No TRIM line at all means the function returned before it looked for a run.
  EXPECT_EQ(trace.take(), "");
}

TEST(CardBottom, TraceLine) {
  ScopedTrace trace("VXR_DEBUG_CARD");
  EXPECT_EQ(refine_card_bottom(profile(100, 40, 200, 50), 0, 10, 0, 100), 44);
  // The threshold is the midpoint of the two levels, (50 + 200) / 2 = 125.
  EXPECT_EQ(trace.take(), "  TRIM y_face=0 y1=100 lo=50 hi=200 thresh=125 edge=Some(40) min_run=12 -> 44\n");
}

// A photo of a light card with a dark band under it, on a mid-grey table.
cv::Mat card_photo() {
  cv::Mat img(1500, 2000, CV_8UC3, cv::Scalar(120, 120, 120));
  // The card fills the width of the unpadded box for the face used below and ends at row 862,
  // where the dark band starts. The band runs on past the box's bottom at 979, so the dark run
  // reaches the end of the search.
  cv::rectangle(img, cv::Rect(452, 302, 1014, 560), cv::Scalar(225, 225, 225), cv::FILLED);
  cv::rectangle(img, cv::Rect(452, 862, 1014, 200), cv::Scalar(30, 30, 30), cv::FILLED);
  return img;
}

TEST(CardCrop, CropsTheCardAndMovesTheBottomUp) {
  const cv::Mat img = card_photo();
  ScopedTrace trace("VXR_DEBUG_CARD");
  const cv::Mat out = crop_card(img, true, fixed_face({600, 500, 150, 180}));
  const std::string text = trace.take();
  // Box x 417…1501, y from 267; the dark run from row 862 puts the bottom at 866.
  EXPECT_EQ(out.cols, 1084);
  // The height has some slack because the bottom comes from the row search; the width comes from
  // the box alone and is exact.
  EXPECT_NEAR(out.rows, 866 - 267, 6);
  // Uses the crop's own size, so the slack above doesn't matter here: a zero maximum difference
  // means every pixel matches.
  EXPECT_EQ(cv::norm(out, img(cv::Rect(417, 267, out.cols, out.rows)), cv::NORM_INF), 0.0);
  EXPECT_NE(text.find("  CARD 2000x1500 face=(600,500,150,180) face_h/h=0.120 class=TaibaoZheng\n"), std::string::npos)
      << text;
  // The search starts at the face centre, 500 + 180/2 = 590, and covers 389 rows down to 979.
  EXPECT_NE(text.find("  TRIM y_face=590 y1=979 "), std::string::npos) << text;
  EXPECT_NE(text.find(" min_run=48 -> "), std::string::npos) << text;
}

TEST(CardCrop, LeavesOtherCasesUnchanged) {
  const cv::Mat img = card_photo();
  // Equal `data` pointers show that the same pixel buffer comes back, not a copy that looks alike.
  EXPECT_EQ(crop_card(img, false, fixed_face({600, 500, 150, 180})).data, img.data);
  EXPECT_EQ(crop_card(img, true, FaceFinder{}).data, img.data);
  ScopedTrace trace("VXR_DEBUG_CARD");
  // 330 of 1500 rows is exactly 0.22, the first ratio that is refused.
  EXPECT_EQ(crop_card(img, true, fixed_face({600, 500, 330, 330})).data, img.data);
  // The CARD line comes before the ratio test.
  EXPECT_EQ(trace.take(), "  CARD 2000x1500 face=(600,500,330,330) face_h/h=0.220 class=TaibaoZheng\n");
}

}  // namespace
}  // namespace vxr_core::preprocess
