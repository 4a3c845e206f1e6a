// Recognition arrays: line crops, width order, batches, greedy CTC decoding and the characters
// the recogniser could not read.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/ppocr/ordering.h"
#include "engine/ppocr/postprocess.h"
#include "engine/ppocr/preprocess.h"
#include "engine/ppocr/unread_characters.h"

namespace vxr_core::engine::ppocr {
namespace {

TEST(PpocrRecInput, TargetWidth) {
  const struct {
    std::uint32_t w, h;
    std::size_t want;
  } cases[] = {{300, 30, 480}, {2000, 20, 1600}, {3, 500, 1}, {31, 48, 31}, {10, 10, 48}, {1, 1, 48}, {50, 48, 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(rec_target_width(c.w, c.h), c.want);
  }
}

TEST(PpocrRecInput, PlanesScaledToHeight48) {
  const struct {
    const char* name;
    cv::Scalar rgb;
    TextBox box;
    std::size_t width;
    float want[3];  // blue, green, red planes
  } cases[] = {
      {"red box 10 high enlarged", cv::Scalar(255, 0, 0), {0, 0, 19, 9}, 96, {-1.0f, -1.0f, 1.0f}},
      {"grey",
       cv::Scalar(128, 128, 128),
       {5, 5, 304, 34},
       480,
       {(128.0f / 255.0f - 0.5f) * 2.0f, (128.0f / 255.0f - 0.5f) * 2.0f, (128.0f / 255.0f - 0.5f) * 2.0f}},
      {"mixed",
       cv::Scalar(10, 20, 30),
       {0, 0, 47, 47},
       48,
       {(30.0f / 255.0f - 0.5f) * 2.0f, (20.0f / 255.0f - 0.5f) * 2.0f, (10.0f / 255.0f - 0.5f) * 2.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat rgb(400, 400, CV_8UC3, c.rgb);
    const RecCrop crop = prepare_rec_input(rgb, c.box);
    ASSERT_EQ(crop.width, c.width);
    ASSERT_EQ(crop.data.size(), 3 * REC_HEIGHT * c.width);
    const std::size_t plane = REC_HEIGHT * c.width;
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(p);
      for (std::size_t i : {std::size_t{0}, plane / 2, plane - 1}) EXPECT_FLOAT_EQ(crop.data[p * plane + i], c.want[p]);
    }
  }
}

// The cut includes the box's last column and row.
TEST(PpocrRecInput, CutIncludesLastColumnAndRow) {
  cv::Mat rgb(10, 20, CV_8UC3, cv::Scalar(0, 0, 0));
  rgb.col(19).setTo(cv::Scalar(255, 255, 255));
  rgb.row(9).setTo(cv::Scalar(255, 255, 255));
  const RecCrop crop = prepare_rec_input(rgb, {10, 0, 19, 9});  // 10 × 10 → 48 × 48
  ASSERT_EQ(crop.width, 48u);
  EXPECT_GT(crop.data[0 * 48 + 47], 0.0f);  // top row, last column: white
  EXPECT_GT(crop.data[47 * 48 + 0], 0.0f);  // last row, first column: white
  EXPECT_EQ(crop.data[0], -1.0f);           // top-left: black
}

TEST(PpocrRecBatches, WidthOrderAndPadding) {
  std::vector<RecCrop> crops;
  for (std::size_t w : {100u, 40u, 100u}) {
    RecCrop c;
    c.width = w;
    c.data.assign(3 * REC_HEIGHT * w, static_cast<float>(w));  // every value names its crop's width
    crops.push_back(c);
  }
  const auto order = sort_crops_by_width(crops);
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 0, 2}));
  const auto batches = plan_batches(order);
  ASSERT_EQ(batches.size(), 1u);
  const RecBatch b = build_batch(crops, batches[0]);
  EXPECT_EQ(b.lines, (std::vector<std::size_t>{1, 0, 2}));
  ASSERT_EQ(b.max_width, 100u);
  ASSERT_EQ(b.data.size(), 3 * 3 * REC_HEIGHT * 100);
  // Line 0 of the batch is crop 1 (width 40): columns 0..39 hold it, 40..99 are 0.0, on every
  // plane and row.
  for (std::size_t row : {std::size_t{0}, REC_HEIGHT * 3 - 1}) {
    SCOPED_TRACE(row);
    const float* r = b.data.data() + row * 100;
    EXPECT_EQ(r[0], 40.0f);
    EXPECT_EQ(r[39], 40.0f);
    EXPECT_EQ(r[40], 0.0f);
    EXPECT_EQ(r[99], 0.0f);
  }
  // Line 1 of the batch is crop 0 (width 100), full: ((1 × 3 + p) × 48 + y) × 100 + x.
  EXPECT_EQ(b.data[((1 * 3 + 2) * 48 + 47) * 100 + 99], 100.0f);
}

TEST(PpocrRecBatches, AtMostEightLines) {
  const struct {
    std::size_t n;
    std::vector<std::size_t> sizes;
  } cases[] = {{0, {}}, {1, {1}}, {8, {8}}, {9, {8, 1}}, {17, {8, 8, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<std::size_t> order(c.n);
    for (std::size_t i = 0; i < c.n; ++i) order[i] = c.n - 1 - i;
    const auto batches = plan_batches(order);
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> flat;
    for (const auto& b : batches) {
      sizes.push_back(b.size());
      flat.insert(flat.end(), b.begin(), b.end());
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(flat, order);  // consecutive groups of the width order
  }
}

// T steps of C scores with the greatest score of step t at class best[t].
std::vector<float> steps(const std::vector<std::size_t>& best, std::size_t C) {
  std::vector<float> s(best.size() * C, 0.0f);
  for (std::size_t t = 0; t < best.size(); ++t) s[t * C + best[t]] = 1.0f;
  return s;
}

TEST(PpocrCtc, GreedyDecode) {
  const std::vector<std::string> abcd = {"A", "B", "C", "D"};
  const struct {
    const char* name;
    std::vector<std::size_t> best;
    std::size_t C;
    std::vector<std::string> dict;
    std::string want;
  } cases[] = {
      {"repeats, blank, space", {1, 1, 0, 1, 5, 2, 2, 3}, 6, abcd, "AA BC"},
      {"class beyond the dictionary still counts as previous", {3, 3, 1, 3, 1}, 6, {"A"}, "AA"},
      {"dictionary longer than C - 2: last class is a space", {2, 3, 1}, 4, abcd, "B A"},
      {"multi-character entry", {1, 2}, 4, {"xy", "z"}, "xyz"},
      {"empty entry gives nothing", {1, 2}, 4, {"", "z"}, "z"},
      {"no steps", {}, 6, abcd, ""},
      {"blanks only", {0, 0, 0}, 6, abcd, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = steps(c.best, c.C);
    EXPECT_EQ(ctc_greedy_decode(s, c.best.size(), c.C, c.dict), c.want);
  }
}

TEST(PpocrCtc, ArgmaxTiesAndOddValues) {
  const std::vector<std::string> dict = {"A", "B", "C"};
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lowest = std::numeric_limits<float>::lowest();
  const struct {
    const char* name;
    std::vector<float> scores;  // one step of C = 4 (or 3) classes
    std::size_t C;
    std::string want;
  } cases[] = {
      {"first of equal maxima wins", {0.2f, 0.5f, 0.5f}, 3, "A"},
      {"all -inf gives the blank", {-inf, -inf, -inf, -inf}, 4, ""},
      {"all NaN gives the blank", {nan, nan, nan, nan}, 4, ""},
      {"all lowest gives the blank", {lowest, lowest, lowest, lowest}, 4, ""},
      {"NaN is never the maximum", {nan, -1.0f, nan, -2.0f}, 4, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ctc_greedy_decode(c.scores, 1, c.C, dict), c.want);
  }
}

// Zone lines: a blank step whose runner-up is a zone character of at least 0.2 reads as that
// character, where this adds a character and cannot merge, double or sprout one.
TEST(PpocrCtc, ZoneDecodeTakesTheRunnerUpOfABlank) {
  // Classes: 0 blank, 1 "<", 2 P, 3 T, 4 W, 5 N, 6 A, 7 "中", 8 "1", 9 "x", 10 the space.
  const std::vector<std::string> dict = {"<", "P", "T", "W", "N", "A", "中", "1", "x"};
  constexpr std::size_t C = 11;
  // One step: the class that leads, and optionally a runner-up with its probability.
  struct Step {
    std::size_t best;
    std::size_t second = 0;
    float p = 0.0f;
  };
  const auto scores = [](const std::vector<Step>& steps) {
    std::vector<float> s(steps.size() * C, 0.0f);
    for (std::size_t t = 0; t < steps.size(); ++t) {
      s[t * C + steps[t].best] = 1.0f - steps[t].p;
      if (steps[t].p > 0.0f) s[t * C + steps[t].second] = steps[t].p;
    }
    return s;
  };
  const Step b{0};  // a plain blank
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string want;
  } cases[] = {
      {"the letter after \"<\" comes back", {{2}, b, {1}, b, {3}, {0, 4, 0.30f}, {5}}, "P<TWN"},
      {"runner-up right after the filler", {{2}, {1}, {0, 4, 0.25f}, b, {5}}, "P<WN"},
      {"exactly 0.2 is enough", {{1}, {0, 4, 0.2f}, {5}}, "<WN"},
      {"below 0.2 stays a blank", {{1}, {0, 4, 0.19f}, {5}}, "<N"},
      {"a line without \"<\" reads greedily", {{3}, {0, 4, 0.40f}, {5}}, "TN"},
      {"several steps of one runner-up give one letter", {{1}, {0, 4, 0.3f}, {0, 4, 0.35f}, b, {5}}, "<WN"},
      {"digits are zone characters", {{1}, {0, 8, 0.3f}, {5}}, "<1N"},
      {"a filler comes back between letters", {{6}, {0, 1, 0.3f}, {5}, {1}}, "A<N<"},
      {"fillers sprout no letters", {{1}, b, {1}, {0, 6, 0.45f}, {1}, b, {1}}, "<<<<"},
      {"fillers do not merge", {{1}, {0, 1, 0.45f}, {1}, {0, 1, 0.35f}, {1}}, "<<<"},
      {"a doubled letter stays double", {{1}, {6}, {0, 6, 0.4f}, {6}}, "<AA"},
      {"a long gap between equal letters stays one gap", {{1}, {6}, b, {0, 6, 0.4f}, b, {6}}, "<AA"},
      {"the runner-up equal to the next letter", {{1}, {0, 5, 0.4f}, {5}}, "<N"},
      {"a runner-up that is no zone character", {{1}, {0, 7, 0.5f}, {5}}, "<N"},
      {"a lower-case runner-up", {{1}, {0, 9, 0.5f}, {5}}, "<N"},
      {"the space is no zone character", {{1}, {0, 10, 0.5f}, {5}}, "<N"},
      {"nothing before the first character", {{0, 4, 0.4f}, {1}, {5}}, "<N"},
      {"nothing after the last character", {{1}, {5}, {0, 4, 0.4f}}, "<N"},
      {"a letter that leads its step is no runner-up", {{1}, {4, 0, 0.3f}, {5}}, "<WN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = scores(c.steps);
    EXPECT_EQ(ctc_zone_decode(s, c.steps.size(), C, dict), c.want);
  }
  // Scores too short for T steps give nothing, as the greedy reading does.
  EXPECT_EQ(ctc_zone_decode(std::vector<float>(C, 0.0f), 2, C, dict), "");
}

// A line whose class probabilities show a character the recogniser saw but could not read: a step
// the blank wins in doubt, or a character no step reads with confidence.
TEST(PpocrUnread, CharactersTheRecogniserCouldNotRead) {
  // Classes: 0 blank, 1 鄭, 2 恩, 3 休, 4 保, 5 张, 6 張, 7 the space.
  constexpr std::size_t C = 8;
  using Step = std::vector<std::pair<std::size_t, float>>;  // classes and their probabilities
  const auto scores = [](const std::vector<Step>& steps) {
    std::vector<float> s(steps.size() * C, 0.0f);
    for (std::size_t t = 0; t < steps.size(); ++t)
      for (const auto& [c, p] : steps[t]) s[t * C + c] = p;
    return s;
  };
  const Step gap = {{0, 0.97f}};
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool unread;
  } cases[] = {
      {"every character and gap sure", {{{1, 0.9f}, {0, 0.08f}}, gap, {{2, 0.99f}}, gap}, false},
      {"a character lost to the blank", {{{1, 0.9f}}, gap, {{2, 0.99f}}, gap, {{0, 0.45f}, {4, 0.06f}}}, true},
      {"a blank at 0.8 is sure", {{{1, 0.9f}}, {{0, 0.8f}, {4, 0.1f}}, {{2, 0.99f}}}, false},
      {"the edge of the character before", {{{1, 0.95f}}, {{0, 0.6f}, {1, 0.4f}}, {{2, 0.99f}}}, false},
      {"the edge of the character after", {{{0, 0.6f}, {2, 0.4f}}, {{2, 0.99f}}}, false},
      {"the edge of a character two steps away", {{{1, 0.95f}}, gap, {{0, 0.6f}, {1, 0.4f}}, {{2, 0.99f}}}, true},
      {"a space in doubt is no character", {{{1, 0.9f}}, {{0, 0.55f}, {7, 0.45f}}, {{2, 0.99f}}}, false},
      {"a guessed character", {{{1, 0.9f}}, gap, {{3, 0.2f}, {0, 0.15f}, {4, 0.1f}}, gap}, true},
      {"two lookalikes together under 0.65", {{{3, 0.33f}, {4, 0.25f}, {0, 0.15f}}}, true},
      {"two forms of one character", {{{5, 0.36f}, {6, 0.34f}, {0, 0.16f}}}, false},
      {"a character at 0.4", {{{3, 0.4f}, {0, 0.35f}, {4, 0.1f}}}, false},
      {"one sure step of a run", {{{3, 0.3f}, {0, 0.2f}}, {{3, 0.9f}}}, false},
      {"no steps", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(holds_unread_character(scores(c.steps), c.steps.size(), C), c.unread);
  }
  EXPECT_FALSE(holds_unread_character(std::vector<float>(C, 0.0f), 2, C)) << "scores too short for T steps";
  EXPECT_FALSE(holds_unread_character(std::vector<float>{0.3f, 0.3f}, 2, 1)) << "no class but the blank";
}

// A line of ideographs whose characters the recogniser gave to the blank with confidence: the
// characters it read leave room for one more, at an end or between two of them.
TEST(PpocrUnread, ReadCharactersLeaveRoomForOneMore) {
  constexpr std::size_t C = 6;  // 0 blank, 1 to 4 characters, 5 the space
  // Sure steps: the character of each listed step, the blank elsewhere.
  const auto scores = [](std::size_t T, const std::vector<std::pair<std::size_t, std::size_t>>& at) {
    std::vector<float> s(T * C, 0.0f);
    for (std::size_t t = 0; t < T; ++t) s[t * C] = 1.0f;
    for (const auto& [t, c] : at) {
      s[t * C] = 0.0f;
      s[t * C + c] = 1.0f;
    }
    return s;
  };
  const struct {
    const char* what;
    std::size_t T, own;
    std::vector<std::pair<std::size_t, std::size_t>> at;  // step, class
    bool room;
  } cases[] = {
      {"three characters, the same margin at both ends", 15, 15, {{2, 1}, {7, 2}, {12, 3}}, false},
      {"the last one missing", 15, 15, {{2, 1}, {7, 2}}, true},
      {"the first one missing", 15, 15, {{7, 2}, {12, 3}}, true},
      {"the middle one of three missing", 15, 15, {{2, 1}, {12, 3}}, true},
      {"one of five missing", 25, 25, {{2, 1}, {7, 2}, {17, 3}, {22, 4}}, true},
      {"a character over two steps", 16, 16, {{2, 1}, {3, 1}, {8, 2}, {13, 3}}, false},
      {"one character alone", 5, 5, {{2, 1}}, false},
      {"one character and room for another", 11, 11, {{2, 1}}, true},
      {"the padding of the batch is not the line's", 30, 15, {{2, 1}, {7, 2}, {12, 3}, {20, 4}}, false},
      {"a space is no character", 15, 15, {{2, 1}, {7, 2}, {12, 5}}, true},
      {"nothing read", 15, 15, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(leaves_room_for_a_character(scores(c.T, c.at), c.T, C, c.own, 6.0f), c.room);
  }
}

TEST(PpocrCtc, KeepNonemptyTexts) {
  EXPECT_EQ(keep_nonempty_texts({"", "a", "", "b c", ""}), (std::vector<std::string>{"a", "b c"}));
  EXPECT_TRUE(keep_nonempty_texts({"", ""}).empty());
  EXPECT_TRUE(keep_nonempty_texts({}).empty());
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
