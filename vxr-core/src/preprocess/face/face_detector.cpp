/*
 * Finds faces on a reduced gray copy and maps the strongest one back to the input image.
 * detect_face picks the search size, converts the image, runs the calling thread's detector and
 * hands the candidates to best_face_scaled. The detector is built from the embedded model on a
 * thread's first search and then reused, together with a flag that forbids nested use. Candidates
 * pass two thresholds: a low one inside the detector and a higher one when the best face is
 * chosen.
 */
#include "preprocess/face/face_detector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/objdetect.hpp>

#include "common/assert.h"
#include "preprocess/face/embedded_model.h"
#include "preprocess/face/face_score.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// OpenCV's cascade classifier behind the detector interface. Settings: minimum face 40 × 40, a
// pyramid whose levels shrink by 0.8 (OpenCV's scale factor 1 / 0.8 = 1.25), raw windows grouped
// into faces when at least two overlap. OpenCV chooses its own window stride (1–2 px of the
// scaled level) instead of a fixed 4 × 4 step: a finer stride only adds overlapping windows,
// which the neighbour-count score below was calibrated with.
class CascadeFaceDetector final : public FaceDetector {
 public:
  explicit CascadeFaceDetector(cv::CascadeClassifier classifier) : classifier_(std::move(classifier)) {}

  std::vector<DetectedFace> detect(const cv::Mat& gray) override {
    std::vector<cv::Rect> boxes;
    std::vector<int> neighbours;
    classifier_.detectMultiScale(gray, boxes, neighbours, 1.0 / FACE_PYRAMID_SCALE, /*minNeighbors=*/1, 0,
                                 cv::Size(FACE_MIN_SIZE, FACE_MIN_SIZE));
    std::vector<DetectedFace> faces;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      // A box without a matching count is scored as 0 neighbours, which gives 0.0 and drops it; 2
      // neighbours give exactly 2.0 and stay, as the comparison is strict.
      const double score = face_score_from_neighbours(i < neighbours.size() ? neighbours[i] : 0);
      if (score < FACE_SCORE_THRESHOLD) continue;
      faces.push_back(DetectedFace{boxes[i].x, boxes[i].y, static_cast<std::uint32_t>(std::max(boxes[i].width, 0)),
                                   static_cast<std::uint32_t>(std::max(boxes[i].height, 0)), score});
    }
    return faces;
  }

 private:
  cv::CascadeClassifier classifier_;
};

// The calling thread's detector slot, its exclusive-use flag and how often it was built.
thread_local std::unique_ptr<FaceDetector> t_detector;
thread_local bool t_in_use = false;
thread_local int t_built = 0;

}  // namespace

std::unique_ptr<FaceDetector> build_face_detector() {
  const std::string_view model = embedded_face_model();
  cv::CascadeClassifier classifier;
  bool ok = false;
  try {
    // MEMORY makes OpenCV parse the string as the document itself; without it the XML text would
    // be taken for a file name.
    cv::FileStorage fs(std::string(model), cv::FileStorage::READ | cv::FileStorage::MEMORY);
    ok = fs.isOpened() && classifier.read(fs.getFirstTopLevelNode()) && !classifier.empty();
  } catch (const cv::Exception&) {
    // Parse exceptions end up in the same flag as a quiet failure, so both stop at the one
    // assertion below.
    ok = false;
  }
  VXR_ASSERT(ok, "the embedded Haar face cascade parses");
  return std::make_unique<CascadeFaceDetector>(std::move(classifier));
}

std::vector<DetectedFace> detect_faces_on_thread(const cv::Mat& gray) {
  if (!t_detector) {
    t_detector = build_face_detector();
    ++t_built;
  }
  VXR_ASSERT(!t_in_use, "face detector used twice at once on one thread");
  // The destructor clears the flag even when detect() throws; otherwise the thread's next search
  // would abort on the assertion above.
  struct InUse {
    InUse() { t_in_use = true; }
    ~InUse() { t_in_use = false; }
  } guard;
  return t_detector->detect(gray);
}

int face_detectors_built_on_thread() { return t_built; }

cv::Size face_search_size(int w, int h) {
  // The cap at 1 means small images are not enlarged to 500 px. The 64 px floor can change the
  // aspect ratio: 1000 × 100 gives s = 0.5 and a search size of 500 × 64, not 500 × 50.
  const float s = std::min(500.0f / static_cast<float>(std::max(w, h)), 1.0f);
  const int sw = static_cast<int>(std::max<std::uint32_t>(round_u32(static_cast<float>(w) * s), 64));
  const int sh = static_cast<int>(std::max<std::uint32_t>(round_u32(static_cast<float>(h) * s), 64));
  return {sw, sh};
}

std::optional<FaceBox> best_face_scaled(const std::vector<DetectedFace>& faces, int search_w, int search_h, int image_w,
                                        int image_h) {
  const DetectedFace* best = nullptr;
  for (const DetectedFace& f : faces) {
    if (best == nullptr || f.score >= best->score) best = &f;  // the last among equals wins
  }
  if (best == nullptr || best->score < FACE_ACCEPT_SCORE) return std::nullopt;
  // Each axis needs its own factor because of that floor: for 1000 × 100 searched at 500 × 64, fx
  // is 2.0 but fy is 1.5625.
  const float fx = static_cast<float>(image_w) / static_cast<float>(search_w);
  const float fy = static_cast<float>(image_h) / static_cast<float>(search_h);
  // Detector coordinates are signed, so a negative origin is raised to 0 before the unsigned
  // conversion; the sides below are held to at least 1 px so the box is never empty.
  const float x = std::max(static_cast<float>(best->x) * fx, 0.0f);
  const float y = std::max(static_cast<float>(best->y) * fy, 0.0f);
  const float w = std::max(static_cast<float>(best->width) * fx, 1.0f);
  const float h = std::max(static_cast<float>(best->height) * fy, 1.0f);
  return FaceBox{sat_u32(x), sat_u32(y), sat_u32(w), sat_u32(h)};
}

std::optional<FaceBox> detect_face(const cv::Mat& image) {
  if (image.empty() || image.cols < 100 || image.rows < 100) return std::nullopt;
  const cv::Size search = face_search_size(image.cols, image.rows);
  const cv::Mat gray = to_luma8(resize_triangle(image, search.width, search.height));
  // The scaling must get the same search size the gray copy was made with, since the detected
  // boxes are in that copy's pixels.
  return best_face_scaled(detect_faces_on_thread(gray), search.width, search.height, image.cols, image.rows);
}

}  // namespace vxr_core::preprocess
