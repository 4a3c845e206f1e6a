// The preprocessing driver: final step sizes, tokens, the step trace and its gates, and rendered
// documents coming out of the raw and geo steps upright with their class.
#include <cstdlib>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kardelo_test/log_capture.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/preprocess.h"
#include "preprocess_fixtures.h"

namespace vp = vxr_core::preprocess;

namespace {

struct EnvGuard {
  EnvGuard(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvGuard() { unsetenv(name_); }
  const char* name_;
};

vp::PreprocessOptions all_off() {
  vp::PreprocessOptions o;
  o.orient = o.deskew = o.landscape_split = o.half_split = o.card_crop = o.residual_trim = false;
  o.content_crop = o.bilateral = o.illumination = o.highlight = false;
  o.clahe_clip = 0.0;
  o.sharpen_amount = 0.0f;
  return o;
}

// Only the raw and geo (orientation) steps act; the final step keeps the size.
vp::PreprocessOptions raw_and_orient() {
  vp::PreprocessOptions o = all_off();
  o.orient = true;
  o.size_multiple = 0;
  return o;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

TEST(FinalStep, Sizes) {
  struct Case {
    int w, h;
    std::uint32_t max_side, m;
    int fw, fh;
  } cases[] = {
      {1000, 700, 2044, 28, 1008, 700},   {2044, 1500, 2044, 28, 2044, 1512}, {1449, 1024, 2044, 28, 1456, 1036},
      {3000, 2000, 2044, 28, 2044, 1372}, {10, 10, 2044, 28, 28, 28},         {4000, 30, 2044, 28, 2044, 28},
      {2044, 1540, 2044, 28, 2044, 1540}, {1000, 700, 2044, 0, 1000, 700},    {3000, 2000, 2044, 0, 2044, 1362},
      {4000, 1, 2044, 0, 2044, 1},  // a side truncated to 0 keeps one pixel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " m=" << c.m);
    EXPECT_EQ(vp::final_step_size(c.w, c.h, c.max_side, c.m), cv::Size(c.fw, c.fh));
  }
}

TEST(Driver, OutputRecordAndTokens) {
  const vp::PreprocessOutput out =
      vp::preprocess_document(cv::Mat(3024, 4032, CV_8UC3, cv::Scalar(200, 200, 200)), all_off());
  EXPECT_EQ(out.source_width, 4032u);
  EXPECT_EQ(out.source_height, 3024u);
  EXPECT_EQ(out.source_tokens, 15552u);
  EXPECT_EQ(out.width, 2044u);
  EXPECT_EQ(out.height, 1540u);  // 3024 × 2044 / 4032 = 1533 → 1540
  EXPECT_EQ(out.tokens, 4015u);
  EXPECT_EQ(out.image.cols, 2044);
  EXPECT_EQ(out.image.rows, 1540);
  EXPECT_EQ(out.doc_class, vp::DocClass::Unknown);
  EXPECT_EQ(out.score, 0.0f);

  const vp::PreprocessOutput tiny =
      vp::preprocess_document(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), vp::PreprocessOptions{});
  EXPECT_EQ(tiny.width, 28u);
  EXPECT_EQ(tiny.height, 28u);
  EXPECT_EQ(tiny.source_tokens, 0u);
  EXPECT_EQ(tiny.tokens, 1u);
}

TEST(Driver, OddLayoutsAndEmptyInputDoNotFail) {
  const vp::PreprocessOutput f =
      vp::preprocess_document(cv::Mat(120, 150, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), all_off());
  EXPECT_EQ(f.image.depth(), CV_8U);
  EXPECT_EQ(f.width, 140u);
  const vp::PreprocessOutput sixteen =
      vp::preprocess_document(cv::Mat(300, 400, CV_16UC4, cv::Scalar::all(40000)), vp::PreprocessOptions{});
  EXPECT_EQ(sixteen.width, 392u);
  const vp::PreprocessOutput empty = vp::preprocess_document(cv::Mat(), vp::PreprocessOptions{});
  EXPECT_TRUE(empty.image.empty());
  EXPECT_EQ(empty.doc_class, vp::DocClass::Unknown);
}

std::string trace_of(const cv::Mat& img, const vp::PreprocessOptions& options) {
  kardelo_test::LogCapture logged;
  (void)vp::preprocess_document(img.clone(), options);
  return logged.take();
}

TEST(Driver, StepTraceLines) {
  const cv::Mat blank(200, 300, CV_8UC3, cv::Scalar(230, 230, 230));
  {
    EnvGuard env("VXR_DEBUG_STEPS", "");  // the empty value switches it on
    EXPECT_EQ(trace_of(blank, all_off()),
              "  STEP raw   300x200 class=Unknown\n"
              "  STEP mrz   300x200 passport_mrz_bottom=None\n"
              "  STEP dscl  300x200 mrz_bottom=None\n"
              "  STEP final 308x196\n");
    EXPECT_EQ(trace_of(blank, vp::PreprocessOptions{}),
              "  STEP raw   300x200 class=Unknown\n"
              "  STEP geo   300x200\n"
              "  STEP mrz   300x200 passport_mrz_bottom=None\n"
              "  STEP dscl  300x200 mrz_bottom=None\n"
              "  STEP card  300x200\n"
              "  STEP resid 300x200\n"
              "  STEP final 308x196\n");
    // A passport prints the half line; the card line still shows for every class.
    const std::string passport = trace_of(fixtures::passport_page(), vp::PreprocessOptions{});
    EXPECT_NE(passport.find("  STEP raw   1250x880 class=TaiwanPassport\n"), std::string::npos) << passport;
    EXPECT_NE(passport.find("  STEP half  "), std::string::npos) << passport;
    EXPECT_NE(passport.find("  STEP card  "), std::string::npos) << passport;
    const std::string card = trace_of(fixtures::permit_card(), vp::PreprocessOptions{});
    EXPECT_NE(card.find("class=TaibaoZheng\n"), std::string::npos) << card;
    EXPECT_NE(card.find("passport_mrz_bottom=None\n"), std::string::npos) << card;
    EXPECT_EQ(card.find("  STEP half"), std::string::npos) << card;
  }
  {
    EnvGuard env("VXR_DEBUG_STEPS", "\xff\xfe");  // not valid Unicode: off
    EXPECT_EQ(trace_of(blank, all_off()), "");
  }
  unsetenv("VXR_DEBUG_STEPS");
  EXPECT_EQ(trace_of(blank, all_off()), "");
}

// Rendered passport data pages turned by 90°, 180° and 270° come out of the raw and geo steps
// upright, classed as passports.
TEST(Driver, TurnedPassportPagesComeOutUpright) {
  const cv::Mat page = fixtures::passport_page();
  for (int turns : {0, 1, 2, 3}) {
    SCOPED_TRACE(turns * 90);
    const cv::Mat input = fixtures::turned(page, turns);
    const vp::PreprocessOutput out = vp::preprocess_document(input, raw_and_orient());
    EXPECT_EQ(out.doc_class, vp::DocClass::TaiwanPassport);
    EXPECT_GE(out.score, 0.35f);
    EXPECT_EQ(out.source_width, static_cast<std::uint32_t>(input.cols));
    EXPECT_TRUE(same_pixels(out.image, page));
    cv::imwrite((fixtures::output_dir() / ("passport_in_" + std::to_string(turns * 90) + ".jpg")).string(), input);
    cv::imwrite((fixtures::output_dir() / ("passport_out_" + std::to_string(turns * 90) + ".jpg")).string(), out.image);
  }
}

// A rendered travel-permit card with a portrait and a red stripe is classed a permit; upside down
// it still is (the stripe is at the bottom, the photo landscape) and the face turns it upright.
TEST(Driver, PermitCardIsClassedAndTurnedByItsFace) {
  const cv::Mat card = fixtures::permit_card();
  for (int turns : {0, 2}) {
    SCOPED_TRACE(turns * 90);
    const vp::PreprocessOutput out = vp::preprocess_document(fixtures::turned(card, turns), raw_and_orient());
    EXPECT_EQ(out.doc_class, vp::DocClass::TaibaoZheng);
    EXPECT_GE(out.score, 0.3f);
    EXPECT_TRUE(same_pixels(out.image, card));
  }
  // Turned on its side the photo is portrait-shaped, but its face lies on its side too: the face
  // rule judges the page as it will stand, so the card is still a permit, and the face vote turns
  // it upright.
  const vp::PreprocessOutput side = vp::preprocess_document(fixtures::turned(card, 1), raw_and_orient());
  EXPECT_EQ(side.doc_class, vp::DocClass::TaibaoZheng);
  EXPECT_TRUE(same_pixels(side.image, card));
}

TEST(Driver, DefaultOptionsAreTheRunValues) {
  const vp::PreprocessOptions o;
  EXPECT_EQ(o.clahe_clip, 2.0);
  EXPECT_EQ(o.clahe_tiles, 8u);
  EXPECT_EQ(o.max_side, 2044u);
  EXPECT_EQ(o.size_multiple, 28u);
  EXPECT_EQ(o.sharpen_amount, 1.5f);
  EXPECT_EQ(o.sharpen_sigma, 1.0f);
  EXPECT_EQ(o.bilateral_sigma_spatial, 3.0f);
  EXPECT_EQ(o.bilateral_sigma_color, 7.0f);
  EXPECT_EQ(o.deskew_scale, 0.5f);
  EXPECT_EQ(o.deskew_max_angle, 8.0f);
  EXPECT_TRUE(o.orient && o.deskew && o.landscape_split && o.half_split && o.card_crop && o.residual_trim);
  EXPECT_TRUE(o.content_crop && o.bilateral && o.illumination && o.highlight);
  EXPECT_EQ(o.jpeg_quality, 88);
  EXPECT_EQ(o.bilateral_radius, 2);
  EXPECT_EQ(o.highlight_lo, 220);
  EXPECT_EQ(o.highlight_hi, 240);
}

}  // namespace
