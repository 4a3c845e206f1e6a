// Detection arrays: the detector input, boxes from a probability map and reading order.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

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
