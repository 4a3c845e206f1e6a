// The raw step: the face vote, the MRZ band and the red bar of the untouched photo, and from them
// the document class and its score.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "preprocess/face/face_vote.h"
#include "preprocess/records.h"

namespace vxr_core::preprocess {

struct RawCues {
  FaceVote face;                 // face side (or None) and weak flag
  float mrz_score = 0.0f;        // band score at min thickness 0.06, 0 without a band
  std::optional<float> red_bar;  // red bar ratio when found
};

struct ClassDecision {
  DocClass doc_class = DocClass::Unknown;
  float score = 0.0f;
};

// The class decision, in order: MRZ score >= 0.35 → passport; a red bar and H / W <= 0.85 →
// permit with the bar's ratio; an accepted strong face, MRZ score < 0.2 and the page's H / W <= 0.8
// (W / H when the face lies on its side, Left or Right: the page turned a quarter) → permit with
// 0.2; otherwise Unknown with 0. Pure.
ClassDecision decide_doc_class(const RawCues& cues, int width, int height);

struct RawStepResult {
  RawCues cues;
  ClassDecision decision;
};

// Gathers the cues on the input image (read only, not changed) and decides the class. Uses the
// calling thread's face detector; never fails.
RawStepResult run_raw_step(const cv::Mat& image);

}  // namespace vxr_core::preprocess
