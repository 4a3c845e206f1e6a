// The steps of this branch chained in the driver's order (geo: deskew and page split; content
// crop; dscl; enhancement; half, card and resid; final) on photographed documents drawn here.
// Before/after images go to the test output folder. The face is the portrait the test drew
// (the real detector is exercised by its own tests).
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/card_crop.h"
#include "preprocess/geometry/content_crop.h"
#include "preprocess/geometry/deskew.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/geometry/half_page.h"
#include "preprocess/geometry/landscape_split.h"
#include "preprocess/ops/enhance.h"
#include "preprocess/residual.h"
#include "preprocess_page_fixtures.h"

namespace vxr_core::preprocess {
namespace {

enum class Kind { Passport, Card, Other };

cv::Mat run_chain(const cv::Mat& input, Kind kind, const FaceFinder& faces) {
  cv::Mat img = deskew(input, 0.5f, 8.0f);
  if (static_cast<float>(img.cols) / static_cast<float>(img.rows) >= 1.85f) img = split_landscape(img);
  img = content_crop(img);
  Downscaled d = downscale_to_fit(img, std::nullopt, 2044);
  img = enhance(d.image, EnhanceSettings{});
  if (kind == Kind::Passport) img = crop_half_page(img, d.mrz_bottom, faces);
  img = crop_card(img, kind == Kind::Card, faces);
  img = trim_residual(img, faces);
  return resize_final(img, 2044, 28);
}

// A passport data page: portrait box, text lines and a two-line zone at the bottom.
cv::Mat data_page(int w, int h) {
  cv::Mat page = page_fixtures::text_page(w, h * 3 / 4, 34, 3);
  cv::Mat full(h, w, CV_8UC3, cv::Scalar(245, 245, 245));
  page.copyTo(full(cv::Rect(0, 0, w, h * 3 / 4)));
  full(cv::Rect(40, 40, w / 4, h / 3)).setTo(cv::Scalar(120, 130, 150));
  for (int line = 0; line < 2; ++line) {
    for (int i = 0; i * 26 + 60 < w - 40; ++i) {
      cv::putText(full, std::string(1, static_cast<char>('A' + (i * 5 + line) % 26)),
                  cv::Point(40 + i * 26, h - 110 + line * 55), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(20, 20, 20),
                  2);
    }
  }
  return full;
}

TEST(Chain, PassportOnATableComesOutUpright) {
  const cv::Mat page = data_page(900, 640);
  cv::Mat photo(1200, 1600, CV_8UC3, cv::Scalar(40, 34, 30));
  const std::vector<cv::Point2f> src{{0, 0}, {900, 0}, {900, 640}, {0, 640}};
  const double a = 3.0 * CV_PI / 180.0;
  std::vector<cv::Point2f> dst;
  for (const cv::Point2f p :
       {cv::Point2f(-470, -330), cv::Point2f(470, -325), cv::Point2f(480, 335), cv::Point2f(-475, 330)}) {
    dst.emplace_back(800 + float(p.x * std::cos(a) - p.y * std::sin(a)),
                     600 + float(p.x * std::sin(a) + p.y * std::cos(a)));
  }
  cv::warpPerspective(page, photo, cv::getPerspectiveTransform(src, dst), photo.size(), cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  const cv::Mat out = run_chain(photo, Kind::Passport, FaceFinder{});
  page_fixtures::save("passport_table_before.png", photo);
  page_fixtures::save("passport_table_after.png", out);
  EXPECT_LT(std::fabs(estimate_skew(deskew_edge_mask(out, 0.5f), 8.0f).angle), 0.3f);
  // The rotation's white canvas corners count as bright for the content crop, so the table
  // around the page is not cut away here; the page itself stays whole inside the result.
  EXPECT_GE(out.cols, 900);
  EXPECT_GE(out.rows, 640);
  EXPECT_EQ(out.cols % 28, 0);
  EXPECT_EQ(out.rows % 28, 0);
}

TEST(Chain, OpenSpreadKeepsTheDataPage) {
  // Visa page on the left (text only), data page with its zone on the right, dark gutter.
  cv::Mat spread(1000, 2000, CV_8UC3, cv::Scalar(240, 240, 240));
  page_fixtures::text_page(960, 640, 40, 9).copyTo(spread(cv::Rect(0, 20, 960, 640)));
  data_page(960, 1000).copyTo(spread(cv::Rect(1040, 0, 960, 1000)));
  spread(cv::Rect(975, 0, 50, 1000)).setTo(cv::Scalar(70, 70, 70));
  const cv::Mat out = run_chain(spread, Kind::Other, FaceFinder{});
  page_fixtures::save("spread_before.png", spread);
  page_fixtures::save("spread_after.png", out);
  EXPECT_LT(out.cols, 1200);  // one page, not two
  EXPECT_GT(out.cols, 800);
}

TEST(Chain, SmallCardInABigPhotoIsCroppedToTheCard) {
  // The card model accepts cards that cover at least a fifth of the photo.
  cv::Mat photo(1000, 1300, CV_8UC3, cv::Scalar(110, 105, 100));
  const cv::Rect card(270, 220, 760, 480);
  photo(card).setTo(cv::Scalar(215, 225, 230));
  const cv::Rect portrait(card.x + 90, card.y + 110, 110, 135);
  photo(portrait).setTo(cv::Scalar(120, 140, 170));
  cv::rectangle(photo, cv::Rect(card.x + 260, card.y + 120, 420, 18), cv::Scalar(40, 40, 40), cv::FILLED);
  cv::rectangle(photo, cv::Rect(card.x + 260, card.y + 180, 360, 18), cv::Scalar(40, 40, 40), cv::FILLED);
  photo(cv::Rect(card.x, card.y + card.height, card.width, 150)).setTo(cv::Scalar(25, 25, 25));  // shadow below
  // The portrait, located in whatever image the step gives (the photo is never scaled here).
  const FaceFinder faces = [&](const cv::Mat& img) -> std::optional<FaceRect> {
    cv::Mat hit;
    cv::inRange(img, cv::Scalar(100, 120, 150), cv::Scalar(140, 160, 190), hit);
    const cv::Rect r = cv::boundingRect(hit);
    if (r.area() < 1000) return std::nullopt;
    return FaceRect{uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)};
  };
  const cv::Mat cropped = crop_card(photo, true, faces);
  page_fixtures::save("card_before.png", photo);
  page_fixtures::save("card_after.png", cropped);
  // The card model puts the box around the card; the bottom stops at the shadow.
  EXPECT_LT(cropped.cols, 1000);
  EXPECT_GE(cropped.cols, card.width);
  EXPECT_LT(cropped.rows, card.height + 80);
  EXPECT_GE(cropped.rows, card.height - 20);
}

}  // namespace
}  // namespace vxr_core::preprocess
