/*
 * Shrinks the photo to a luma copy, turns that copy to four orientations and keeps the strongest
 * detection of each as the candidate for one edge. The candidates are then ranked, and the best is
 * accepted only if it is strong, clearly ahead of the second and wide enough. A copy without
 * detections still takes part with score 0, so the decision has four entries to rank.
 */
#include "preprocess/face/face_vote.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "preprocess/debug_env.h"
#include "preprocess/face/face_detector.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

constexpr float ACCEPT_SCORE = 6.0f;
constexpr float STRONG_SCORE = 8.0f;
constexpr float RUNNER_UP_FACTOR = 1.5f;
constexpr float MIN_FACE_SHARE = 0.1f;

FaceCandidate strongest_face(const cv::Mat& gray, Side side) {
  // Without a detection the score stays 0 and fails ACCEPT_SCORE. `any` lets the first detection
  // replace this start value even if its score is negative.
  FaceCandidate c{0.0f, side, 0};
  bool any = false;
  for (const DetectedFace& f : detect_faces_on_thread(gray)) {
    const float score = static_cast<float>(f.score);
    if (!any || score >= c.score) {  // the last among equals wins
      c.score = score;
      c.face_width = f.width;
      any = true;
    }
  }
  return c;
}

float score_of(const std::array<FaceCandidate, 4>& c, Side side) {
  for (const FaceCandidate& x : c) {
    if (x.side == side) return x.score;
  }
  return 0.0f;
}

}  // namespace

void sort_by_score_desc(std::vector<FaceCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FaceCandidate& a, const FaceCandidate& b) { return a.score > b.score; });
}

FaceVote decide_face_vote(std::array<FaceCandidate, 4> candidates, int vote_w, int vote_h) {
  std::vector<FaceCandidate> sorted(candidates.begin(), candidates.end());
  sort_by_score_desc(sorted);
  const FaceCandidate& best = sorted[0];
  const FaceCandidate& runner = sorted[1];

  if (debug_var_set("VXR_DEBUG_FACE")) {
    log_debug(
        "  FACE T=%.2f B=%.2f L=%.2f R=%.2f best=%s(%.2f w=%u) runner=%.2f",
        static_cast<double>(score_of(candidates, Side::Top)), static_cast<double>(score_of(candidates, Side::Bottom)),
        static_cast<double>(score_of(candidates, Side::Left)), static_cast<double>(score_of(candidates, Side::Right)),
        side_name(best.side), static_cast<double>(best.score), best.face_width, static_cast<double>(runner.score));
  }

  // The longer side is the same for all four turns, so one limit serves them all: a 640 × 480 vote
  // copy needs a face at least 64 px wide.
  const float min_width = MIN_FACE_SHARE * static_cast<float>(std::max(vote_w, vote_h));
  // With a best score of 9, a runner-up of 6 passes (1.5 × 6 = 9), while 7 rejects the vote (10.5
  // > 9).
  const bool rejected = best.score < ACCEPT_SCORE ||
                        (runner.score > 0.0f && RUNNER_UP_FACTOR * runner.score > best.score) ||
                        static_cast<float>(best.face_width) < min_width;
  FaceVote vote;
  vote.side = rejected ? Side::None : best.side;
  // Independent of the rejection: a lone 7 is accepted but weak, while 9 against 7 is rejected and
  // not weak.
  vote.weak = best.score < STRONG_SCORE;
  return vote;
}

FaceVote vote_face_orientation(const cv::Mat& image) {
  if (image.empty() || image.cols < 100 || image.rows < 100) return FaceVote{Side::None, true};
  const cv::Size size = face_search_size(image.cols, image.rows);
  const cv::Mat c0 = to_luma8(resize_triangle(image, size.width, size.height));
  cv::Mat c1, c2, c3;
  // A clockwise quarter turn brings a head that points left upright, so c1 votes for Left and, by
  // the same logic, c3 for Right.
  cv::rotate(c0, c1, cv::ROTATE_90_CLOCKWISE);
  cv::rotate(c0, c2, cv::ROTATE_180);
  cv::rotate(c0, c3, cv::ROTATE_90_COUNTERCLOCKWISE);
  const std::array<FaceCandidate, 4> candidates{strongest_face(c0, Side::Top), strongest_face(c1, Side::Left),
                                                strongest_face(c2, Side::Bottom), strongest_face(c3, Side::Right)};
  return decide_face_vote(candidates, size.width, size.height);
}

}  // namespace vxr_core::preprocess
