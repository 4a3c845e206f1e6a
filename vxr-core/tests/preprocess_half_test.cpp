#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/half_page.h"
#include "preprocess_page_fixtures.h"
#include "preprocess_trace_capture.h"

namespace vxr_core::preprocess {
namespace {

using page_fixtures::ScopedTrace;

// A face finder that answers a fixed face centre row (box height 40) for images of one height.
FaceFinder face_at_row(int image_height, uint32_t face_y) {
  return [image_height, face_y](const cv::Mat& img) -> std::optional<FaceRect> {
    if (img.rows != image_height) return std::nullopt;
    return FaceRect{10, face_y - 20, 40, 40};
  };
}

cv::Mat numbered_rows(int w, int h) {
  cv::Mat img(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y) img.row(y).setTo(cv::Scalar(y % 256));
  return img;
}

TEST(MrzTrim, Cases) {
  struct Case {
    int h;
    uint32_t b;
    int want_rows;
  } cases[] = {
      {1000, 800, 830},                     // margin 30 (3 %), cut 170 ≥ 40
      {1000, 965, 1000},                    // cut 5 < 40
      {1000, 0, 1000},                      // no row
      {1000, 1000, 1000}, {300, 200, 209},  // margin 9
      {200, 150, 158},                      // margin raised to 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h << " b " << c.b);
    const cv::Mat img = numbered_rows(50, c.h);
    const cv::Mat out = mrz_trim(img, c.b);
    EXPECT_EQ(out.rows, c.want_rows);
    EXPECT_EQ(out.cols, 50);
    EXPECT_EQ(out.at<uint8_t>(out.rows - 1, 0), (out.rows - 1) % 256);
  }
}

TEST(HalfFaceCrop, Bands) {
  struct Case {
    const char* label;
    uint32_t face_y;
    std::optional<std::pair<int, int>> crop;  // y0, height
  } cases[] = {
      {"tier1+2", 400, {{0, 920}}},  // 400 − 414 < 0, band 920 from the top
      {"tier2", 500, {{335, 550}}},  // above = 165
      {"tier2", 900, {{450, 550}}},  // would run past the bottom: moved up to end at 1000
      {"tier2", 66, {{0, 550}}},     // H/15 = 66 exactly is accepted
      {"tier2", 65, std::nullopt},   // one row less is skipped
      {"tier2", 933, {{450, 550}}},  // 14H/15 = 933 accepted
      {"tier2", 934, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.label << " face_y " << c.face_y);
    const cv::Mat img = numbered_rows(300, 1000);
    const std::optional<cv::Mat> out = half_face_crop(img, c.label, face_at_row(1000, c.face_y));
    ASSERT_EQ(out.has_value(), c.crop.has_value());
    if (!out) continue;
    EXPECT_EQ(out->rows, c.crop->second);
    EXPECT_EQ(out->at<uint8_t>(0, 0), c.crop->first % 256);
  }
  EXPECT_FALSE(half_face_crop(numbered_rows(300, 1000), "tier2", FaceFinder{}).has_value());
}

// A portrait page W × H whose upper or lower half carries text.
cv::Mat two_pages(int w, int h, bool text_below) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(240, 240, 240));
  const cv::Mat text = page_fixtures::text_page(w, h / 2 - 20, 18);
  text.copyTo(img(cv::Rect(0, text_below ? h / 2 + 20 : 0, w, h / 2 - 20)));
  return img;
}

TEST(HalfPage, AspectGate) {
  ScopedTrace trace("VXR_DEBUG_HALF");
  const cv::Mat squat = numbered_rows(1000, 1099);
  EXPECT_EQ(crop_half_page(squat, std::nullopt, FaceFinder{}).data, squat.data);
  EXPECT_EQ(crop_half_page(squat, 800u, FaceFinder{}).rows, 832);  // only the MRZ trim acts
  const cv::Mat tall = numbered_rows(1000, 1100);
  (void)crop_half_page(tall, std::nullopt, FaceFinder{});
  const std::string text = trace.take();
  EXPECT_NE(text.find("  HALF skip  1000x1099 aspect_h/w=1.099 < 1.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  HALF mrz-trim mrz_bottom=800 margin=32 h=1099 -> crop=(0,0,1000,832)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  HALF input 1000x1100 top_d="), std::string::npos) << text;
}

TEST(HalfPage, KeepBottomThenMrzTrim) {
  ScopedTrace trace("VXR_DEBUG_HALF");
  const cv::Mat img = two_pages(800, 1200, true);
  const cv::Mat out = crop_half_page(img, 1000u, FaceFinder{});
  // y0 = 600 − 72 = 528; the MRZ row becomes 472, margin 20 (3 % of 672): 492 rows kept; 800/492 ≥ 1.3.
  EXPECT_EQ(out.size(), cv::Size(800, 492));
  EXPECT_EQ(cv::norm(out, img(cv::Rect(0, 528, 800, 492)), cv::NORM_INF), 0.0);
  const std::string text = trace.take();
  EXPECT_NE(text.find("  HALF tier1 keep_bot crop=(0,528,800,672)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  HALF mrz-trim mrz_bottom=472 margin=20 h=672 -> crop=(0,0,800,492)\n"), std::string::npos)
      << text;
}

TEST(HalfPage, KeepTopHasNoMrzTrimButAFaceBand) {
  const cv::Mat img = two_pages(800, 1200, false);
  // keep_top: 672 rows, 800/672 < 1.3, so the chained face band follows when a face is found.
  const cv::Mat no_face = crop_half_page(img, 1000u, FaceFinder{});
  EXPECT_EQ(no_face.size(), cv::Size(800, 672));
  const cv::Mat banded = crop_half_page(img, 1000u, face_at_row(672, 300));
  // band = trunc(672 × 0.92) = 618, above = 278: y0 = 22.
  EXPECT_EQ(banded.size(), cv::Size(800, 618));
  EXPECT_EQ(cv::norm(banded, img(cv::Rect(0, 22, 800, 618)), cv::NORM_INF), 0.0);
}

TEST(HalfPage, Tier2GuardAndBand) {
  // Text everywhere (no half decides): a closed single page. With the face's band as busy as the
  // strip opposite it the guard skips; a blank opposite strip lets the band through.
  cv::Mat busy(1200, 800, CV_8UC3, cv::Scalar(240, 240, 240));
  for (int y = 0; y < 1200; y += 12) busy(cv::Rect(0, y, 800, 4)).setTo(cv::Scalar(20, 20, 20));
  {
    ScopedTrace trace("VXR_DEBUG_HALF");
    EXPECT_EQ(crop_half_page(busy, std::nullopt, face_at_row(1200, 400)).data, busy.data);
    const std::string text = trace.take();
    EXPECT_NE(text.find("  HALF tier2 skip: closed single-page profile (opposite strip dense)\n"), std::string::npos)
        << text;
  }
  cv::Mat open = busy.clone();
  open(cv::Rect(0, 960, 800, 240)).setTo(cv::Scalar(240, 240, 240));
  const cv::Mat out = crop_half_page(open, std::nullopt, face_at_row(1200, 400));
  // band = 660, above = 198: y0 = 202.
  EXPECT_EQ(out.size(), cv::Size(800, 660));
  EXPECT_EQ(cv::norm(out, open(cv::Rect(0, 202, 800, 660)), cv::NORM_INF), 0.0);
  // No face at all: unchanged.
  EXPECT_EQ(crop_half_page(open, std::nullopt, FaceFinder{}).data, open.data);
}

}  // namespace
}  // namespace vxr_core::preprocess
