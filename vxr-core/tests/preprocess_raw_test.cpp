// Raw step: the face vote decision, the red bar, the class decision and the traces, on injected
// values and on rendered documents.
#include <cstdlib>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "kardelo_test/log_capture.h"
#include "preprocess/doc_features/red_bar.h"
#include "preprocess/face/face_vote.h"
#include "preprocess/raw_step.h"
#include "preprocess_fixtures.h"

namespace vp = vxr_core::preprocess;
using vp::Side;

namespace {

// Sets an environment variable for the length of a scope, so that a test can switch a trace on
// before calling the code that prints it. The destructor removes the variable instead of restoring
// an earlier value, and it also runs when an ASSERT leaves the test early.
struct EnvGuard {
  explicit EnvGuard(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~EnvGuard() { unsetenv(name_); }
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
};

// Candidates in the vote's order: Top, Left, Bottom, Right.
std::array<vp::FaceCandidate, 4> candidates(float t, float l, float b, float r, std::uint32_t width = 100) {
  // A score of 0 stands for no face at that edge and gets width 0, while each positive score gets
  // the shared width. The default of 100 is above the 50 px limit for a 500 px copy, so in the
  // score tests the width never decides.
  return {vp::FaceCandidate{t, Side::Top, t > 0 ? width : 0}, vp::FaceCandidate{l, Side::Left, l > 0 ? width : 0},
          vp::FaceCandidate{b, Side::Bottom, b > 0 ? width : 0}, vp::FaceCandidate{r, Side::Right, r > 0 ? width : 0}};
}

// A side is named when its score is not below 6 and is at least 1.5 times the runner-up: 12
// against 8 just passes, 7 against 5 is only 1.4 times and fails.
TEST(FaceVote, Decisions) {
  struct Case {
    const char* name;
    std::array<vp::FaceCandidate, 4> c;
    Side side;
    // Follows the best score alone, with 8 as the first strong value, whether or not a side is
    // named: 9 against 9 names none and is not weak, 6.5 alone names Bottom and is weak.
    bool weak;
  } cases[] = {
      {"T9 L3 accepted, strong", candidates(9, 3, 0, 0), Side::Top, false},
      {"T7 L5 rejected by the runner-up, weak", candidates(7, 5, 0, 0), Side::None, true},
      {"B6.5 alone accepted, weak", candidates(0, 0, 6.5f, 0), Side::Bottom, true},
      {"T8 accepted, strong", candidates(8, 0, 0, 0), Side::Top, false},
      {"T7.9 accepted, weak", candidates(7.9f, 0, 0, 0), Side::Top, true},
      {"below 6 rejected", candidates(5.9f, 0, 0, 0), Side::None, true},
      {"equal T and B rejected", candidates(9, 0, 9, 0), Side::None, false},
      {"R12 L8 exactly 1.5x accepted", candidates(0, 8, 0, 12), Side::Right, false},
      {"no faces", candidates(0, 0, 0, 0), Side::None, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vp::FaceVote v = vp::decide_face_vote(c.c, 500, 375);
    EXPECT_EQ(v.side, c.side);
    EXPECT_EQ(v.weak, c.weak);
  }
}

TEST(FaceVote, NarrowFaceRejectedWhateverItsScore) {
  // 30 px wide in a 500 × 375 vote copy: below 0.1 × 500.
  EXPECT_EQ(vp::decide_face_vote(candidates(15, 0, 0, 0, 30), 500, 375).side, Side::None);
  // 50 px is exactly 0.1 × 500, so the limit itself is accepted; the scores equal those above and
  // only the width changes the outcome.
  EXPECT_EQ(vp::decide_face_vote(candidates(15, 0, 0, 0, 50), 500, 375).side, Side::Top);
}

TEST(FaceVote, StableSortKeepsTheVoteOrderAmongEquals) {
  std::vector<vp::FaceCandidate> c = {{3, Side::Top, 0}, {9, Side::Left, 0}, {3, Side::Bottom, 0}, {9, Side::Right, 0}};
  vp::sort_by_score_desc(c);
  // The two 9s come first with Left still before Right, then the two 3s with Top still before
  // Bottom. A sort that is not stable could return tied edges in another order.
  const Side want[] = {Side::Left, Side::Right, Side::Top, Side::Bottom};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(c[static_cast<std::size_t>(i)].side, want[i]) << i;
}

TEST(FaceVote, TraceLine) {
  EnvGuard env("VXR_DEBUG_FACE", "1");
  // The capture has to exist before the vote runs, so that the line it logs is caught.
  kardelo_test::LogCapture logged;
  (void)vp::decide_face_vote(candidates(9, 3, 0, 0, 64), 500, 352);
  // The line prints T, B, L, R while the array holds Top, Left, Bottom, Right, so the 3 given as
  // second candidate appears in the third field. The runner is the second-best score.
  EXPECT_EQ(logged.take(), "  FACE T=9.00 B=0.00 L=3.00 R=0.00 best=Top(9.00 w=64) runner=3.00\n");
}

// The vote on rendered permit cards turned every way names the edge at the top of the head.
TEST(FaceVote, RenderedCardTurnedEveryWay) {
  const cv::Mat card = fixtures::permit_card();
  struct Case {
    // Clockwise quarter turns: one turn carries the card's top edge to the right of the image, two
    // to the bottom, three to the left.
    int turns_cw;
    Side side;
  } cases[] = {{0, Side::Top}, {1, Side::Right}, {2, Side::Bottom}, {3, Side::Left}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns_cw);
    const vp::FaceVote v = vp::vote_face_orientation(fixtures::turned(card, c.turns_cw));
    EXPECT_EQ(v.side, c.side);
    EXPECT_FALSE(v.weak);
  }
  EXPECT_EQ(vp::vote_face_orientation(cv::Mat(99, 500, CV_8UC3, cv::Scalar(0, 0, 0))).side, Side::None);
}

TEST(RedBar, DecisionFromHits) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 4> hits;  // Top, Bottom, Left, Right
    // Depths of the searched bands: hits at the top and bottom are divided by rb, hits at the left
    // and right by cb, so 40 of 50 rows gives 0.8 and 35 of 70 columns gives 0.5.
    std::uint32_t rb, cb;
    std::optional<float> want;
  } cases[] = {
      {"top 40 of 50", {40, 0, 0, 0}, 50, 70, 0.8f},
      {"top 40, bottom 25: second too strong", {40, 25, 0, 0}, 50, 70, std::nullopt},
      {"top 40, bottom 22: 1.8 x 0.44 <= 0.8", {40, 22, 0, 0}, 50, 70, 0.8f},
      {"equal sides never", {30, 0, 0, 30}, 50, 50, std::nullopt},
      {"ratio below 0.3", {14, 0, 0, 0}, 50, 70, std::nullopt},
      {"ratio exactly 0.3", {15, 0, 0, 0}, 50, 70, 0.3f},
      {"left band by column depth", {0, 0, 35, 0}, 50, 70, 0.5f},
      {"zero depth", {0, 0, 0, 0}, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vp::RedBarHits h;
    h.hits = c.hits;
    h.row_band = c.rb;
    h.col_band = c.cb;
    const std::optional<float> got = vp::red_bar_decision(h);
    // Once this holds, a value in got means there is one in want, so both can be dereferenced
    // below. A failure ends the whole test, not just this case.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.want);
    }
  }
}

// Drawn stripes: a 1000 × 700 image reduced to 400 × 280, so R_b = 50 rows and C_b = 72 columns.
TEST(RedBar, DrawnStripes) {
  const cv::Scalar red(30, 30, 200);  // B, G, R
  struct Case {
    const char* name;
    // Lengths shrink by 0.4 before counting: a stripe 56 px deep covers about 22 of the 50 band
    // rows, a ratio near 0.44, and one 80 px wide covers 32 of 72 columns, also about 0.44. Both
    // clear 0.3.
    std::vector<cv::Rect> stripes;  // in the 1000 × 700 image
    // At 15 % depth the stripe fills 42 of 280 pixels in every column, so the left and right bands
    // are full of hits as well; equal sides cancel each other and nothing is found.
    bool found;
  } cases[] = {
      {"top stripe 8 % deep", {{0, 0, 1000, 56}}, true},
      {"left stripe 8 % wide", {{0, 0, 80, 700}}, true},
      {"top stripe 15 % deep: every column is a hit too", {{0, 0, 1000, 105}}, false},
      {"top and bottom stripes", {{0, 0, 1000, 56}, {0, 644, 1000, 56}}, false},
      {"stripe too short (5 % of the width)", {{0, 0, 50, 56}}, false},
      {"no red", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat img(700, 1000, CV_8UC3, cv::Scalar(235, 235, 235));
    for (const cv::Rect& r : c.stripes) cv::rectangle(img, r, red, cv::FILLED);
    EXPECT_EQ(vp::detect_red_bar(img).has_value(), c.found);
  }
  // Blue is not red: the channel order is B, G, R.
  cv::Mat blue(700, 1000, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::rectangle(blue, cv::Rect(0, 0, 1000, 105), cv::Scalar(200, 30, 30), cv::FILLED);
  EXPECT_FALSE(vp::detect_red_bar(blue).has_value());
  EXPECT_FALSE(vp::detect_red_bar(cv::Mat(199, 1000, CV_8UC3, red)).has_value());
}

TEST(RedBar, TraceLine) {
  cv::Mat img(700, 1000, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::rectangle(img, cv::Rect(0, 0, 1000, 60), cv::Scalar(30, 30, 200), cv::FILLED);
  EnvGuard env("VXR_DEBUG_RED", "");
  kardelo_test::LogCapture logged2;
  const std::optional<float> ratio = vp::detect_red_bar(img);
  const std::string err = logged2.take();
  ASSERT_TRUE(ratio.has_value());
  // 60 source rows become 24 at the 0.4 scale, out of a band of 50. The same 24 rows × 400 columns
  // make the 9600 red pixels in the trace, and 24 of 280 is too small a share for a column to
  // count as a hit.
  EXPECT_FLOAT_EQ(*ratio, 24.0f / 50.0f);
  EXPECT_EQ(err, "  RED total=9600 max_row=400/400 max_col=24/280 hits T/B/L/R=24/0/0/0\n");
}

TEST(DocClass, Decision) {
  const vp::FaceVote strong_top{Side::Top, false};
  const vp::FaceVote weak_top{Side::Top, true};
  const vp::FaceVote none{Side::None, true};
  struct Case {
    const char* name;
    // Listed as face vote, MRZ score, red bar ratio. The rules are tried in that order of
    // strength: MRZ, then red bar, then face, and the score comes from the rule that decided, with
    // a fixed 0.2 for the face.
    vp::RawCues cues;
    int w, h;
    vp::DocClass cls;
    float score;
  } cases[] = {
      {"MRZ 0.35 beats a red bar and a strong face",
       {strong_top, 0.35f, 0.8f},
       1000,
       700,
       vp::DocClass::TaiwanPassport,
       0.35f},
      {"MRZ 0.25 blocks the face rule", {strong_top, 0.25f, std::nullopt}, 1000, 700, vp::DocClass::Unknown, 0.0f},
      {"MRZ 0.25 does not block the red bar", {none, 0.25f, 0.8f}, 1000, 700, vp::DocClass::TaibaoZheng, 0.8f},
      {"red bar on a portrait photo falls through", {none, 0.0f, 0.8f}, 700, 980, vp::DocClass::Unknown, 0.0f},
      {"red bar at aspect 0.85", {none, 0.0f, 0.6f}, 1000, 850, vp::DocClass::TaibaoZheng, 0.6f},
      {"strong face, landscape 0.75", {strong_top, 0.0f, std::nullopt}, 1000, 750, vp::DocClass::TaibaoZheng, 0.2f},
      {"weak face", {weak_top, 0.0f, std::nullopt}, 1000, 750, vp::DocClass::Unknown, 0.0f},
      {"150 x 120 strong face", {strong_top, 0.0f, std::nullopt}, 150, 120, vp::DocClass::TaibaoZheng, 0.2f},
      {"150 x 125 strong face", {strong_top, 0.0f, std::nullopt}, 150, 125, vp::DocClass::Unknown, 0.0f},
      {"nothing", {none, 0.0f, std::nullopt}, 1000, 700, vp::DocClass::Unknown, 0.0f},
      // A card photographed turned a quarter: the face vote found the face on its side, and the
      // page, stood upright, is landscape.
      {"strong face on the left, card turned a quarter",
       {{Side::Left, false}, 0.0f, std::nullopt},
       750,
       1000,
       vp::DocClass::TaibaoZheng,
       0.2f},
      {"strong face on the right, card turned a quarter",
       {{Side::Right, false}, 0.0f, 0.8f},
       700,
       980,
       vp::DocClass::TaibaoZheng,
       0.2f},
      {"face on its side on a landscape photo: the page is portrait",
       {{Side::Left, false}, 0.0f, std::nullopt},
       1000,
       750,
       vp::DocClass::Unknown,
       0.0f},
      {"upside-down face, portrait photo",
       {{Side::Bottom, false}, 0.0f, std::nullopt},
       750,
       1000,
       vp::DocClass::Unknown,
       0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size passed is that of the photo as taken. For a face at the left or right the face rule
    // works on the swapped size: 750 × 1000 counts as 1000 × 750. The red bar rule does not swap,
    // so its 0.8 on the 700 × 980 photo is passed over and the face gives 0.2.
    const vp::ClassDecision d = vp::decide_doc_class(c.cues, c.w, c.h);
    EXPECT_EQ(d.doc_class, c.cls);
    EXPECT_FLOAT_EQ(d.score, c.score);
  }
}

TEST(RawStep, RenderedDocuments) {
  const vp::RawStepResult passport = vp::run_raw_step(fixtures::passport_page());
  EXPECT_EQ(passport.decision.doc_class, vp::DocClass::TaiwanPassport);
  EXPECT_GE(passport.decision.score, 0.35f);
  EXPECT_EQ(passport.cues.face.side, Side::Top);

  const vp::RawStepResult card = vp::run_raw_step(fixtures::permit_card());
  EXPECT_EQ(card.decision.doc_class, vp::DocClass::TaibaoZheng);
  ASSERT_TRUE(card.cues.red_bar.has_value());
  // With an MRZ score of 0 the red bar decides, so the class score is the bar's own ratio.
  EXPECT_FLOAT_EQ(card.decision.score, *card.cues.red_bar);
  EXPECT_EQ(card.cues.mrz_score, 0.0f);

  // The same card without its stripe is still a permit by its strong face on a landscape photo.
  cv::Mat plain = fixtures::permit_card();
  // The sub-rectangle is a view into plain, so setTo paints over the stripe in the image itself.
  plain(cv::Rect(0, 0, plain.cols, plain.rows * 8 / 100)).setTo(cv::Scalar(235, 238, 240));
  const vp::RawStepResult face_only = vp::run_raw_step(plain);
  EXPECT_FALSE(face_only.cues.red_bar.has_value());
  EXPECT_EQ(face_only.decision.doc_class, vp::DocClass::TaibaoZheng);
  EXPECT_FLOAT_EQ(face_only.decision.score, 0.2f);

  const vp::RawStepResult tiny = vp::run_raw_step(cv::Mat(99, 300, CV_8UC3, cv::Scalar(255, 255, 255)));
  EXPECT_EQ(tiny.decision.doc_class, vp::DocClass::Unknown);
  EXPECT_EQ(tiny.decision.score, 0.0f);
}

}  // namespace
