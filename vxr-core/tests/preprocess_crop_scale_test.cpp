/*
 * Checks the steps that set the image size: cropping to a bright page, fitting the longer side to
 * a limit, rounding to a multiple, and finding the row in a passport that the downscale carries
 * along. The pages are flat drawn rectangles, so expected sizes and pixel values can be worked out
 * by hand. Several tests compare data pointers, because a step with nothing to do must hand back
 * its input buffer.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/content_crop.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/geometry/mrz_bottom.h"

namespace vxr_core::preprocess {
namespace {

// A bright page on a dark table.
cv::Mat page_on_table(int w, int h, cv::Rect page) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(40, 35, 30));
  cv::rectangle(img, page, cv::Scalar(235, 235, 235), cv::FILLED);
  return img;
}

TEST(ContentCrop, CropsToThePagePlusMargin) {
  const cv::Rect page(200, 100, 600, 600);  // 60 % of the width
  const cv::Mat img = page_on_table(1000, 800, page);
  // The margin is 5 px on each side, so the 600 px page gives 600 + 5 + 5 = 610 both ways.
  const cv::Mat out = content_crop(img);
  // The blurred page edge crosses the threshold within a pixel of the drawn edge.
  EXPECT_NEAR(out.cols, 600 + 10, 2);
  EXPECT_NEAR(out.rows, 600 + 10, 2);
  EXPECT_EQ(out.type(), CV_8UC3);
  // The crop's top-left lies 5 px outside the page: dark table, then page pixels inside.
  EXPECT_LT(out.at<cv::Vec3b>(0, 0)[0], 100);
  EXPECT_EQ(out.at<cv::Vec3b>(out.rows / 2, out.cols / 2), cv::Vec3b(235, 235, 235));
}

TEST(ContentCrop, Gates) {
  struct Case {
    const char* name;
    cv::Mat image;
    // One side well short of the frame is enough to crop: 680 of 800 rows (85 %) does it although
    // the width covers 95 %.
    bool cropped;
  } cases[] = {
      {"95 % of both sides", page_on_table(1000, 800, cv::Rect(25, 20, 950, 760)), false},
      {"95 % wide, 85 % high", page_on_table(1000, 800, cv::Rect(25, 60, 950, 680)), true},
      {"uniform image", cv::Mat(300, 400, CV_8UC1, cv::Scalar(128)), false},
      {"empty image", cv::Mat(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat out = content_crop(c.image);
    // Each expected crop starts away from (0, 0), so its data pointer differs whether it is a view
    // or a copy. For the empty image both pointers are null and compare equal.
    EXPECT_EQ(out.data != c.image.data, c.cropped);
  }
}

TEST(ContentCrop, MarginIsClippedAtTheBorder) {
  const cv::Mat img = page_on_table(1000, 800, cv::Rect(0, 0, 500, 500));
  const cv::Mat out = content_crop(img);
  EXPECT_NEAR(out.cols, 505, 2);  // no margin beyond the left and top edges
  EXPECT_NEAR(out.rows, 505, 2);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(235, 235, 235));
}

TEST(Downscale, FitsTheLongerSideAndScalesTheMrzBottom) {
  // The band row is given in source pixels and must shrink by the same ratio as the height.
  const Downscaled big = downscale_to_fit(cv::Mat(3000, 4000, CV_8UC1, cv::Scalar(90)), 2900u, 2044);
  EXPECT_EQ(big.image.cols, 2044);
  EXPECT_EQ(big.image.rows, 1533);
  ASSERT_TRUE(big.mrz_bottom.has_value());
  EXPECT_EQ(*big.mrz_bottom, 1482u);  // 2900 × 1533 / 3000 = 1481.9
  EXPECT_EQ(big.image.at<uint8_t>(700, 1000), 90);

  const cv::Mat fits(1000, 2044, CV_8UC3, cv::Scalar(1, 2, 3));
  const Downscaled same = downscale_to_fit(fits, std::nullopt, 2044);
  // A longer side equal to the limit already fits, so the pixels are not copied.
  EXPECT_EQ(same.image.data, fits.data);
  EXPECT_FALSE(same.mrz_bottom.has_value());

  const Downscaled thin = downscale_to_fit(cv::Mat(30, 4000, CV_8UC1, cv::Scalar(9)), std::nullopt, 2044);
  EXPECT_EQ(thin.image.size(), cv::Size(2044, 15));
  // 2000 × 2044 / 3000 = 1362.67 rounds to 1363 here, whereas the guard in the final step
  // truncates to 1362.
  const Downscaled photo = downscale_to_fit(cv::Mat(2000, 3000, CV_8UC1, cv::Scalar(9)), std::nullopt, 2044);
  EXPECT_EQ(photo.image.size(), cv::Size(2044, 1363));
}

// Sides go to the nearest multiple but never below one: 1449 / 28 = 51.75 gives 52 × 28 = 1456,
// and 10 gives 28. A multiple of 0 turns the rounding off.
TEST(FinalSize, RoundsToTheMultiple) {
  struct Case {
    uint32_t w, h, mult;
    cv::Size want;
  } cases[] = {
      {1449, 1024, 28, {1456, 1036}}, {1000, 700, 28, {1008, 700}}, {2044, 1500, 28, {2044, 1512}},
      {10, 10, 28, {28, 28}},         {2044, 15, 28, {2044, 28}},   {2044, 1363, 28, {2044, 1372}},
      {3000, 2000, 28, {2044, 1372}},  // the guard fits first: 2044 × 1362
      {1449, 1024, 0, {1449, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " m=" << c.mult);
    EXPECT_EQ(final_step_size(static_cast<int>(c.w), static_cast<int>(c.h), 2044, c.mult), c.want);
  }
}

TEST(FinalSize, ResizesOnlyWhenTheSizeChanges) {
  const cv::Mat tiny(10, 10, CV_8UC3, cv::Scalar(50, 60, 70));
  const cv::Mat up = resize_final(tiny, 2044, 28);
  EXPECT_EQ(up.size(), cv::Size(28, 28));
  EXPECT_EQ(up.at<cv::Vec3b>(14, 14), cv::Vec3b(50, 60, 70));
  // 56 and 84 are already 2 × 28 and 3 × 28, so the input buffer comes back.
  const cv::Mat exact(56, 84, CV_8UC1, cv::Scalar(3));
  EXPECT_EQ(resize_final(exact, 2044, 28).data, exact.data);
}

TEST(MrzBottom, OnlyABottomBandOfAPassportCounts) {
  int calls = 0;
  float seen_thickness = 0;
  const auto locator = [&](MrzBandRows band) {
    // The band is captured by value because the returned locator outlives this parameter; the
    // counters are references, so the test sees each call.
    return MrzBandLocator([&calls, &seen_thickness, band](const cv::Mat&, float t) -> std::optional<MrzBandRows> {
      ++calls;
      seen_thickness = t;
      return band;
    });
  };
  const cv::Mat img(400, 300, CV_8UC1, cv::Scalar(200));
  // The bottom is the start row plus the height: 300 + 60 = 360.
  EXPECT_EQ(find_mrz_bottom(img, true, locator({true, 300, 60})), std::optional<uint32_t>(360));
  EXPECT_FLOAT_EQ(seen_thickness, 0.035f);
  EXPECT_EQ(find_mrz_bottom(img, true, locator({false, 10, 60})), std::nullopt);
  // Cleared so that the count below covers only the non-passport search.
  calls = 0;
  EXPECT_EQ(find_mrz_bottom(img, false, locator({true, 300, 60})), std::nullopt);
  EXPECT_EQ(calls, 0);  // other classes never search
  EXPECT_EQ(format_optional_row(std::nullopt), "None");
  EXPECT_EQ(format_optional_row(1482u), "Some(1482)");
}

}  // namespace
}  // namespace vxr_core::preprocess
