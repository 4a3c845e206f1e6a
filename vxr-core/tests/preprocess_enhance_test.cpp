#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/blur.h"
#include "preprocess/ops/clahe.h"
#include "preprocess/ops/enhance.h"
#include "preprocess/ops/highlight.h"
#include "preprocess/ops/illumination.h"
#include "preprocess/ops/unsharp.h"

namespace vxr_core::preprocess {
namespace {

cv::Mat grey3(int w, int h, uint8_t v) { return cv::Mat(h, w, CV_8UC3, cv::Scalar(v, v, v)); }

double max_diff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

TEST(Enhance, UniformGreyPassesIlluminationAndSharpeningUnchanged) {
  for (const uint8_t v : {uint8_t{37}, uint8_t{100}, uint8_t{128}, uint8_t{201}}) {
    SCOPED_TRACE(static_cast<int>(v));
    const cv::Mat img = grey3(320, 240, v);
    EXPECT_EQ(max_diff(correct_illumination(img), img), 0.0);
    EXPECT_EQ(max_diff(sharpen_adaptive(img, 1.5f, 1.0f), img), 0.0);
  }
}

TEST(Bilateral, UniformGreyLosesAtMostTheTruncatedFraction) {
  // The weighted mean is summed in single precision and truncated, so a flat field of some grey
  // levels comes out one level lower (e.g. 100 → 99.99999 → 99); never more, never higher.
  int lowered = 0;
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    const cv::Mat img = grey3(12, 12, static_cast<uint8_t>(v));
    const cv::Mat out = smooth_bilateral(img, 2, 3.0f, 7.0f);
    double lo, hi;
    cv::minMaxLoc(out.reshape(1), &lo, &hi);
    EXPECT_EQ(lo, hi);
    EXPECT_TRUE(hi == v || hi == v - 1);
    lowered += hi == v - 1 ? 1 : 0;
  }
  EXPECT_LT(lowered, 64);
}

TEST(Enhance, StagesConvertToColour) {
  const cv::Mat grey(60, 80, CV_8UC1, cv::Scalar(90));
  EXPECT_EQ(smooth_bilateral(grey, 2, 3.0f, 7.0f).type(), CV_8UC3);
  EXPECT_EQ(correct_illumination(grey).type(), CV_8UC3);
  EXPECT_EQ(equalize_luma(grey, 2.0, 8).type(), CV_8UC3);
  EXPECT_EQ(sharpen_adaptive(grey, 1.5f, 1.0f).type(), CV_8UC3);
  EXPECT_EQ(compress_highlights(grey, 220, 240).type(), CV_8UC3);
}

TEST(Enhance, ChainWithEveryStageOffReturnsTheImage) {
  const cv::Mat grey(60, 80, CV_8UC1, cv::Scalar(90));
  EnhanceSettings off;
  off.bilateral = false;
  off.illumination = false;
  off.clahe_clip = 0.0;
  off.sharpen_amount = 0.0f;
  off.highlight = false;
  EXPECT_EQ(enhance(grey, off).data, grey.data);
  off.highlight = true;
  off.highlight_hi = off.highlight_lo;  // lo = hi: the last stage does nothing either
  EXPECT_EQ(enhance(grey, off).data, grey.data);
  EnhanceTimings t;
  const cv::Mat all = enhance(grey, EnhanceSettings{}, &t);
  EXPECT_EQ(all.type(), CV_8UC3);
  EXPECT_GT(t.bilateral_ms + t.illumination_ms + t.clahe_ms + t.sharpen_ms + t.highlight_ms, 0.0);
}

TEST(Bilateral, MatchesTheWeightedMeanAndKeepsEdges) {
  // One pixel a level above a flat 100 field: the window mean, truncated.
  cv::Mat img = grey3(9, 9, 100);
  img.at<cv::Vec3b>(4, 4) = cv::Vec3b(101, 101, 101);
  float sw = 0, sv = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      const float q = (dx == 0 && dy == 0) ? 101.0f : 100.0f;
      const float d2 = 3.0f * (q - 101.0f) * (q - 101.0f);
      const float wgt = std::exp(-static_cast<float>(dx * dx + dy * dy) / 18.0f) * std::exp(-d2 / 98.0f);
      sw += wgt;
      sv += wgt * q;
    }
  }
  const cv::Mat out = smooth_bilateral(img, 2, 3.0f, 7.0f);
  EXPECT_EQ(out.at<cv::Vec3b>(4, 4)[0], static_cast<uint8_t>(sv / sw));
  EXPECT_EQ(out.at<cv::Vec3b>(4, 4)[0], 100);  // 100.6…, truncated

  // A 64 / 128 step is far outside the colour sigma: nothing crosses it (both levels are
  // powers of two, so the flat sides come out exact).
  cv::Mat step = grey3(40, 20, 64);
  step(cv::Rect(20, 0, 20, 20)).setTo(cv::Scalar(128, 128, 128));
  EXPECT_EQ(max_diff(smooth_bilateral(step, 2, 3.0f, 7.0f), step), 0.0);

  // Noise on a flat field is smoothed; the border repeats its pixels (no darkening at edges).
  cv::Mat noisy(100, 100, CV_8UC3);
  cv::RNG rng(11);
  rng.fill(noisy, cv::RNG::NORMAL, 128, 3);
  cv::Scalar mean_in, sd_in, mean_out, sd_out;
  cv::meanStdDev(noisy, mean_in, sd_in);
  cv::meanStdDev(smooth_bilateral(noisy, 2, 3.0f, 7.0f), mean_out, sd_out);
  EXPECT_LT(sd_out[0], sd_in[0] * 0.6);
  EXPECT_NEAR(mean_out[0], mean_in[0], 1.0);
}

TEST(Illumination, GainLimitsAndDarkBackgrounds) {
  // Median background 200; a large 100 corner block has background 100 there: gain 2 capped at 1.35.
  cv::Mat img = grey3(400, 400, 200);
  img(cv::Rect(0, 0, 200, 200)).setTo(cv::Scalar(100, 100, 100));
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(50, 150, 100);  // B, G, R
  const cv::Mat out = correct_illumination(img);
  EXPECT_EQ(out.at<cv::Vec3b>(10, 10), cv::Vec3b(135, 135, 135));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(68, 203, 135));  // 67.5 and 202.5 round away from zero
  EXPECT_EQ(out.at<cv::Vec3b>(390, 390), cv::Vec3b(200, 200, 200));

  // Background below 30 everywhere: nothing changes.
  cv::Mat dark = grey3(300, 200, 20);
  dark(cv::Rect(100, 50, 50, 50)).setTo(cv::Scalar(29, 25, 22));
  EXPECT_EQ(max_diff(correct_illumination(dark), dark), 0.0);
}

TEST(Illumination, WideBlurFollowsTheDirectBlur) {
  cv::Mat plane(900, 1200, CV_8UC1, cv::Scalar(40));
  cv::rectangle(plane, cv::Rect(150, 100, 800, 650), cv::Scalar(230), cv::FILLED);
  cv::circle(plane, cv::Point(900, 600), 120, cv::Scalar(90), cv::FILLED);
  cv::Mat as_float;
  plane.convertTo(as_float, CV_32F);
  for (const double sigma : {20.0, 48.0, 81.76}) {
    SCOPED_TRACE(sigma);
    // The reference is the full-resolution blur in float, rounded once.
    cv::Mat direct_f, direct;
    cv::GaussianBlur(as_float, direct_f, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
    direct_f.convertTo(direct, CV_8U);
    EXPECT_LE(max_diff(gaussian_blur_u8(plane, sigma), direct), 1.0);
  }
  // Small sigmas are OpenCV's blur itself.
  cv::Mat direct15;
  cv::GaussianBlur(plane, direct15, cv::Size(0, 0), 15.0, 15.0, cv::BORDER_REFLECT_101);
  EXPECT_EQ(max_diff(gaussian_blur_u8(plane, 15.0), direct15), 0.0);
}

TEST(Clahe, UniformGrey128BecomesGrey130) {
  const cv::Mat out = equalize_luma(grey3(800, 800, 128), 2.0, 8);
  EXPECT_EQ(max_diff(out, grey3(800, 800, 130)), 0.0);
}

TEST(Clahe, HandComputedTablesOfTwoTiles) {
  // Two tiles per side on 40 × 40: left half 50, right half 200. Per tile of 400 pixels the clip
  // limit is ceil(2 × 400 / 256) = 4; the excess 396 adds 1 to every bin and 1 more to bins
  // 0…139; cdf_min = 2. In the left tiles value 50 maps to round(104 / 398 × 255) = 67, in the
  // right tiles to round(100 / 398 × 255) = 64; value 200 maps to 220 in both. Tile centres lie
  // at x = 10 and x = 30: x = 19 blends 0.55 × 67 + 0.45 × 64 = 65.65 → 66.
  cv::Mat img = grey3(40, 40, 50);
  img(cv::Rect(20, 0, 20, 40)).setTo(cv::Scalar(200, 200, 200));
  const cv::Mat out = equalize_luma(img, 2.0, 2);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(67, 67, 67));
  EXPECT_EQ(out.at<cv::Vec3b>(25, 10), cv::Vec3b(67, 67, 67));
  EXPECT_EQ(out.at<cv::Vec3b>(25, 19), cv::Vec3b(66, 66, 66));
  EXPECT_EQ(out.at<cv::Vec3b>(39, 39), cv::Vec3b(220, 220, 220));
  EXPECT_EQ(out.at<cv::Vec3b>(10, 20), cv::Vec3b(220, 220, 220));
}

TEST(Clahe, ImageSmallerThanTheGridKeepsItsLuma) {
  cv::Mat img(7, 7, CV_8UC3);
  cv::RNG rng(3);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat out = equalize_luma(img, 2.0, 8);
  EXPECT_LE(max_diff(out, img), 2.0);  // only the YCbCr round trip
  EXPECT_EQ(max_diff(equalize_luma(grey3(7, 7, 77), 2.0, 8), grey3(7, 7, 77)), 0.0);
}

TEST(Sharpen, RecolourFollowsTheLuma) {
  struct Case {
    cv::Vec3b in;
    uint8_t y, y_new;
    cv::Vec3b want;
  } cases[] = {
      {{0, 0, 0}, 0, 12, {12, 12, 12}},        // luma 0 becomes the grey of the new luma
      {{1, 0, 0}, 0, 0, {0, 0, 0}},            // (B=1) has luma 0 too
      {{100, 50, 20}, 40, 44, {110, 55, 22}},  // ratio 1.1
      {{250, 200, 10}, 100, 200, {255, 255, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in);
    cv::Vec3b px = c.in;
    recolour_to_luma(px.val, c.y, c.y_new);
    EXPECT_EQ(px, c.want);
  }
}

TEST(Sharpen, SharpensDetailAndLeavesFlatAreas) {
  cv::Mat img = grey3(60, 40, 60);
  img(cv::Rect(30, 0, 30, 40)).setTo(cv::Scalar(190, 190, 190));
  const cv::Mat out = sharpen_adaptive(img, 1.5f, 1.0f);
  EXPECT_LT(out.at<cv::Vec3b>(20, 29)[0], 60);                 // dark side of the step gets darker
  EXPECT_GT(out.at<cv::Vec3b>(20, 30)[0], 190);                // bright side gets brighter
  EXPECT_EQ(out.at<cv::Vec3b>(20, 5), cv::Vec3b(60, 60, 60));  // variance 0: untouched
  EXPECT_EQ(out.at<cv::Vec3b>(20, 55), cv::Vec3b(190, 190, 190));
  // Zero amount of change where the variance is at most 100 (steps of 10 levels).
  cv::Mat soft = grey3(60, 40, 100);
  soft(cv::Rect(30, 0, 30, 40)).setTo(cv::Scalar(110, 110, 110));
  EXPECT_EQ(max_diff(sharpen_adaptive(soft, 1.5f, 1.0f), soft), 0.0);
}

TEST(Highlight, KneeTable) {
  cv::Mat row(1, 6, CV_8UC1);
  const uint8_t in[] = {0, 220, 221, 238, 254, 255};
  const uint8_t want[] = {0, 220, 221, 230, 239, 240};
  for (int i = 0; i < 6; ++i) row.at<uint8_t>(i) = in[i];
  const cv::Mat out = compress_highlights(row, 220, 240);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(static_cast<int>(in[i]));
    EXPECT_EQ(out.at<cv::Vec3b>(0, i), cv::Vec3b(want[i], want[i], want[i]));
  }
  EXPECT_EQ(compress_highlights(row, 240, 240).data, row.data);  // hi ≤ lo: not even converted
  EXPECT_EQ(compress_highlights(row, 240, 220).data, row.data);
}

}  // namespace
}  // namespace vxr_core::preprocess
