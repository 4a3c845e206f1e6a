// Face detector: the score map, scaling of the best face back to the image, the per-thread
// detector, and a real portrait found upright but not when turned.
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/face/embedded_model.h"
#include "preprocess/face/face_detector.h"
#include "preprocess/face/face_score.h"
#include "preprocess/ops/pixels.h"
#include "preprocess_fixtures.h"

namespace vp = vxr_core::preprocess;

namespace {

// Checks the face search from its parts up to whole images. The pure steps come first, fed by
// tables: neighbour counts become scores, image sizes become search sizes, and the best box found
// in the search copy is mapped back to image pixels. Then detect_face runs on plain images inside
// fresh threads, since the count of built detectors is kept per thread and earlier tests may have
// raised it on the main one. Last come a real portrait and a rendered page, where boxes must land
// in the picture's own coordinates.
TEST(FaceModel, CascadeIsCompiledIn) {
  const std::string_view model = vp::embedded_face_model();
  EXPECT_GT(model.size(), 500000u);
  EXPECT_NE(model.find("<stageType>BOOST</stageType>"), std::string_view::npos);
  EXPECT_NE(vp::build_face_detector(), nullptr);
}

TEST(FaceScore, NeighbourCountsMapOntoTheCallersScale) {
  struct Case {
    // The rows fit 0 below two neighbours, then 2 + 0.75 × (n − 2), capped at 20: 7 gives 5.75, 14
    // gives 11, and 40 would give 30.5 but stops at 20. With faces accepted from 6.0, eight
    // neighbours (6.5) is the smallest count that passes.
    int neighbours;
    double score;
  } cases[] = {{0, 0.0}, {1, 0.0}, {2, 2.0}, {7, 5.75}, {8, 6.5}, {10, 8.0}, {14, 11.0}, {40, 20.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.neighbours);
    EXPECT_DOUBLE_EQ(vp::face_score_from_neighbours(c.neighbours), c.score);
  }
}

TEST(FaceSearch, SearchSizes) {
  struct Case {
    // The longer side comes down to 500 and smaller images are not enlarged. 1000 × 100 would
    // become 500 × 50, so its height is raised to 64 and the two axes no longer share one scale.
    int w, h, sw, sh;
  } cases[] = {{2000, 1000, 500, 250}, {100, 100, 100, 100}, {1000, 100, 500, 64}, {4032, 3024, 500, 375}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(vp::face_search_size(c.w, c.h), cv::Size(c.sw, c.sh));
  }
}

TEST(FaceSearch, BestFaceIsScaledBackToTheImage) {
  using F = vp::DetectedFace;
  struct Case {
    const char* name;
    std::vector<F> faces;
    // Each axis has its own factor, w / sw and h / sh. In the raised-height row x doubles (100 to
    // 200), while y grows by 100 / 64 (32 to 50).
    int sw, sh, w, h;
    std::optional<vp::FaceBox> want;
  } cases[] = {
      {"2000x1000 searched at 500x250",
       {{100, 50, 80, 80, 9.0}},
       500,
       250,
       2000,
       1000,
       vp::FaceBox{400, 200, 320, 320}},
      {"height raised to 64", {{100, 32, 64, 64, 9.0}}, 500, 64, 1000, 100, vp::FaceBox{200, 50, 128, 100}},
      {"score 5.99 is none", {{10, 10, 50, 50, 5.99}}, 500, 500, 500, 500, std::nullopt},
      {"score 6.0 is a face", {{10, 10, 50, 50, 6.0}}, 500, 500, 500, 500, vp::FaceBox{10, 10, 50, 50}},
      {"highest score wins", {{1, 1, 40, 40, 9.0}, {2, 2, 44, 44, 7.0}}, 500, 500, 500, 500, vp::FaceBox{1, 1, 40, 40}},
      {"last of equal scores wins",
       {{1, 1, 40, 40, 9.0}, {2, 2, 44, 44, 9.0}},
       500,
       500,
       500,
       500,
       vp::FaceBox{2, 2, 44, 44}},
      {"negative x held at 0", {{-7, 5, 60, 60, 8.0}}, 500, 500, 500, 500, vp::FaceBox{0, 5, 60, 60}},
      {"no faces", {}, 500, 500, 500, 500, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vp::best_face_scaled(c.faces, c.sw, c.sh, c.w, c.h), c.want);
  }
}

TEST(FaceDetect, SmallImagesAreNotSearched) {
  // cv::Mat takes rows first, so this is 99 px wide and 2000 high: one short side is enough to
  // skip the search.
  const cv::Mat thin(2000, 99, CV_8UC3, cv::Scalar(128, 128, 128));
  std::thread([&] {
    EXPECT_FALSE(vp::detect_face(thin).has_value());
    EXPECT_EQ(vp::face_detectors_built_on_thread(), 0);  // the detector was never needed
  }).join();
}

TEST(FaceDetect, OneDetectorPerThreadBuiltOnFirstUse) {
  const cv::Mat blank(300, 300, CV_8UC3, cv::Scalar(200, 200, 200));
  std::thread([&] {
    EXPECT_EQ(vp::face_detectors_built_on_thread(), 0);
    EXPECT_FALSE(vp::detect_face(blank).has_value());
    // The second call must reuse the first call's detector, or the count below would be 2.
    EXPECT_FALSE(vp::detect_face(blank).has_value());
    EXPECT_EQ(vp::face_detectors_built_on_thread(), 1);
  }).join();
  std::thread([&] {
    EXPECT_EQ(vp::face_detectors_built_on_thread(), 0);  // a new thread builds its own
    (void)vp::detect_face(blank);
    EXPECT_EQ(vp::face_detectors_built_on_thread(), 1);
  }).join();
}

// Highest raw score in the search copy, with no acceptance threshold, so weak hits on turned
// pictures can still be compared; 0.0 when nothing is found.
double best_score(const cv::Mat& bgr) {
  const cv::Size s = vp::face_search_size(bgr.cols, bgr.rows);
  double best = 0.0;
  for (const vp::DetectedFace& f :
       vp::detect_faces_on_thread(vp::to_luma8(vp::resize_triangle(bgr, s.width, s.height)))) {
    best = std::max(best, f.score);
  }
  return best;
}

// The astronaut's face: found strong and in the right place upright, never credible when turned.
TEST(FaceDetect, RealPortraitUprightButNotTurned) {
  const cv::Mat portrait = fixtures::portrait();
  ASSERT_FALSE(portrait.empty());
  const std::optional<vp::FaceBox> face = vp::detect_face(portrait);
  ASSERT_TRUE(face.has_value());
  // The face lies around x 170…275, y 60…165 of the 512 × 512 picture (tolerance 25 px).
  EXPECT_NEAR(face->x, 175, 25);
  EXPECT_NEAR(face->y, 65, 25);
  EXPECT_NEAR(face->width, 105, 25);
  const double upright = best_score(portrait);
  EXPECT_GE(upright, 8.0);
  for (int turns : {1, 2, 3}) {
    SCOPED_TRACE(turns);
    const cv::Mat t = fixtures::turned(portrait, turns);
    EXPECT_FALSE(vp::detect_face(t).has_value());
    // A margin relative to the upright score: at 8.0 upright, a turned copy must stay below about
    // 5.33.
    EXPECT_LT(best_score(t) * 1.5, upright);
  }
}

TEST(FaceDetect, PortraitOnARenderedPageIsFoundInPagePixels) {
  // The page is searched at 500 × 352, a fifth of its size. A box left in search pixels would
  // start near x 44, y 74 and fail the lower bounds below.
  const cv::Mat page = fixtures::passport_page(2500, 1760);
  const std::optional<vp::FaceBox> face = vp::detect_face(page);
  ASSERT_TRUE(face.has_value());
  // The photo is pasted at x 100…800, y 220…1100; the face sits in its upper half.
  EXPECT_GT(face->x, 100u);
  EXPECT_LT(face->x + face->width, 800u);
  EXPECT_GT(face->y, 220u);
  EXPECT_LT(face->y + face->height, 800u);
}

}  // namespace
