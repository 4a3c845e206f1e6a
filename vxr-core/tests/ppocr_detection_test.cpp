// Detection arrays: the detector input, boxes from a probability map and reading order.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine/ppocr/ordering.h"
#include "engine/ppocr/postprocess.h"
#include "engine/ppocr/preprocess.h"
#include "engine/ppocr/saturate.h"

namespace vxr_core::engine::ppocr {
namespace {

TEST(PpocrDetInput, DetectionSize) {
  const struct {
    std::uint32_t W, H, nw, nh;
  } cases[] = {
      {1920, 1080, 960, 512}, {3000, 4000, 704, 960}, {1000, 40, 960, 32}, {20, 20, 32, 32},
      {960, 960, 960, 960},   {1, 1, 32, 32},         {959, 65, 928, 64},  {100000, 10, 960, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    EXPECT_EQ(det_size(c.W, c.H), std::make_pair(c.nw, c.nh));
  }
}

TEST(PpocrDetInput, SaturatingConversion) {
  const struct {
    float v;
    std::uint32_t want;
  } cases[] = {{-1.5f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {2.9f, 2},
               {4294967040.0f, 4294967040u},
               {4294967296.0f, 4294967295u},
               {std::numeric_limits<float>::infinity(), 4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(saturate_u32(c.v), c.want);
  }
}

// Planes blue, green, red, each normalised with its own mean and deviation; the page is scaled
// to the detection size.
TEST(PpocrDetInput, PlanesAndNormalisation) {
  const struct { int w, h; } sizes[] = {{1920, 1080}, {20, 20}, {64, 40}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    const cv::Mat rgb(s.h, s.w, CV_8UC3, cv::Scalar(200, 100, 50));  // red 200, green 100, blue 50
    const DetInput in = prepare_det_input(rgb);
    const auto [nw, nh] = det_size(s.w, s.h);
    ASSERT_EQ(in.nw, nw);
    ASSERT_EQ(in.nh, nh);
    ASSERT_EQ(in.data.size(), 3u * nw * nh);
    const float want[3] = {(50.0f / 255.0f + (-0.485f)) / 0.229f, (100.0f / 255.0f + (-0.456f)) / 0.224f,
                           (200.0f / 255.0f + (-0.406f)) / 0.225f};
    const std::size_t plane = static_cast<std::size_t>(nw) * nh;
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      for (std::size_t i : {std::size_t{0}, plane / 2, plane - 1}) EXPECT_EQ(in.data[p * plane + i], want[p]);
    }
  }
}

// A probability map of nw × nh, background 0, with filled rectangles.
struct Map {
  std::uint32_t nw, nh;
  std::vector<float> v;
  Map(std::uint32_t w, std::uint32_t h) : nw(w), nh(h), v(static_cast<std::size_t>(w) * h, 0.0f) {}
  Map& fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, float p) {
    for (std::uint32_t y = y0; y <= y1; ++y)
      for (std::uint32_t x = x0; x <= x1; ++x) v[static_cast<std::size_t>(y) * nw + x] = p;
    return *this;
  }
  Map& set(std::uint32_t x, std::uint32_t y, float p) { return fill(x, y, x, y, p); }
};

// A long thin line tilted by a few degrees gets the corners of its minimum-area rectangle,
// enlarged like the box; a level line, a short one and a vertical column keep the box alone.
TEST(PpocrBoxesFromMap, TiltedLongLinesGetTheirRectangle) {
  const auto stripe = [](double degrees, float length, float thickness) {
    Map map(512, 256);
    const cv::RotatedRect rect(cv::Point2f(256, 128), cv::Size2f(length, thickness), static_cast<float>(degrees));
    cv::Mat mask(256, 512, CV_8UC1, cv::Scalar(0));
    cv::Point2f corners[4];
    rect.points(corners);
    std::vector<cv::Point> poly(corners, corners + 4);
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 512; ++x)
        if (mask.at<std::uint8_t>(y, x)) map.set(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 0.9f);
    return map;
  };
  const auto length = [](const Corner& a, const Corner& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  struct Case {
    const char* name;
    double degrees;
    float length, thickness;
    bool quad;
  };
  const Case cases[] = {
      {"400 × 10 tilted 4°", 4.0, 400, 10, true},
      {"400 × 10 tilted −3°", -3.0, 400, 10, true},
      {"level", 0.0, 400, 10, false},
      {"tilted 0.5°: the box is hardly taller than the line", 0.5, 400, 10, false},
      {"short and thick", 4.0, 60, 30, false},
      {"a vertical column", 88.0, 200, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Map map = stripe(c.degrees, c.length, c.thickness);
    // The source image is twice the map: corners come back in source pixels.
    const std::vector<TextBox> boxes = boxes_from_map(map.v, map.nw, map.nh, 1024, 512);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(boxes[0].quad.has_value(), c.quad);
    if (!c.quad) continue;
    const auto& q = *boxes[0].quad;
    // Along the line: the length plus a margin on each end (area ÷ perimeter × 1.6 ≈ 8.6); the
    // filled polygon reaches up to two pixels beyond the rectangle it was drawn from.
    EXPECT_NEAR(length(q[0], q[1]), 2 * (c.length + 2 * 8.6f), 2 * 4.5f);
    EXPECT_NEAR(length(q[3], q[0]), 2 * (c.thickness + 2 * 8.6f), 2 * 4.5f);
    // Top-left, top-right, bottom-right, bottom-left along the line.
    EXPECT_LT(q[0].x, q[1].x);
    EXPECT_LT(q[0].y, q[3].y);
    EXPECT_LT(q[3].x, q[2].x);
    EXPECT_NEAR(std::atan2(q[1].y - q[0].y, q[1].x - q[0].x) * 180.0 / CV_PI, c.degrees, 0.5);
    // The axis-aligned box still encloses the line, for the reading order.
    EXPECT_LE(boxes[0].y0, 2 * 128 - 40);
  }
}

TEST(PpocrBoxesFromMap, Cases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Map diagonal(32, 32);
  for (std::uint32_t i = 10; i < 18; ++i) diagonal.set(i, i, 0.9f);  // 8 pixels spanning 8 × 8
  Map seven(32, 32);
  seven.fill(10, 10, 12, 12, 0.9f).set(10, 10, 0.0f).set(12, 12, 0.0f);  // 3 × 3 extent, 7 pixels
  const struct {
    const char* name;
    Map map;
    std::uint32_t W, H;
    std::vector<TextBox> want;
  } cases[] = {
      // sx = 2.0, sy = 2.109375, d = 13.333…; the top is clamped at 0.
      {"1920x1080 page", Map(960, 512).fill(50, 10, 149, 29, 0.9f), 1920, 1080, {{73, 0, 324, 89}}},
      // Enlarged 20 × 20 page: sx = sy = 0.625, d = 2.0, mean exactly 0.5 is kept.
      {"3x3 corner of a 20x20 page", Map(32, 32).fill(0, 0, 2, 2, 0.5f), 20, 20, {{0, 0, 2, 2}}},
      {"0.3 is not text", Map(32, 32).fill(10, 10, 12, 12, 0.9f).fill(13, 10, 13, 12, 0.3f), 32, 32, {{8, 8, 14, 14}}},
      {"0.30001 is text",
       Map(32, 32).fill(10, 10, 12, 12, 0.9f).fill(13, 10, 13, 12, 0.30001f),
       32,
       32,
       {{8, 8, 15, 14}}},
      {"NaN is never text", Map(32, 32).fill(10, 10, 14, 14, nan), 32, 32, {}},
      {"2 x 50 is too narrow", Map(64, 64).fill(5, 5, 6, 54, 0.9f), 64, 64, {}},
      {"7 pixels are too few", seven, 32, 32, {}},
      {"mean 0.49 is too faint", Map(32, 32).fill(10, 10, 14, 14, 0.49f), 32, 32, {}},
      {"thin diagonal of 8 pixels passes", diagonal, 32, 32, {{6, 6, 20, 20}}},
      // Clamped to nw − 1 and nh − 1 before scaling, and inside the 20 × 20 page.
      {"touching the right and bottom edges", Map(32, 32).fill(28, 28, 31, 31, 0.9f), 20, 20, {{16, 16, 19, 19}}},
      {"empty map", Map(32, 32), 32, 32, {}},
      // Two components in different rows: boxes come in the raster order of their first pixel.
      {"raster order of first pixels",
       Map(64, 64).fill(40, 30, 50, 40, 0.9f).fill(5, 5, 15, 20, 0.9f),
       64,
       64,
       {{0, 0, 20, 25}, {35, 25, 54, 44}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(boxes_from_map(c.map.v, c.map.nw, c.map.nh, c.W, c.H), c.want);
  }
}

TEST(PpocrBoxesFromMap, ShortMapGivesNoBoxes) {
  std::vector<float> map(10, 0.9f);
  EXPECT_TRUE(boxes_from_map(map, 32, 32, 32, 32).empty());
}

TEST(PpocrReadingOrder, BandsOfTenRows) {
  const struct {
    const char* name;
    std::vector<TextBox> in, want;
  } cases[] = {
      {"y0 19 before y0 20 even to its right",
       {{0, 20, 5, 30}, {500, 19, 600, 30}},
       {{500, 19, 600, 30}, {0, 20, 5, 30}}},
      {"y0 10 and 19 share a band, ordered by x0",
       {{300, 10, 400, 20}, {100, 19, 200, 30}},
       {{100, 19, 200, 30}, {300, 10, 400, 20}}},
      {"equal keys keep their order",
       {{7, 41, 9, 50}, {7, 40, 8, 60}, {7, 49, 9, 70}},
       {{7, 41, 9, 50}, {7, 40, 8, 60}, {7, 49, 9, 70}}},
      {"one box", {{1, 2, 3, 4}}, {{1, 2, 3, 4}}},
      {"no boxes", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TextBox> boxes = c.in;
    sort_boxes_reading_order(boxes);
    EXPECT_EQ(boxes, c.want);
  }
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
