#include "preprocess/raw_step.h"

#include "preprocess/doc_features/mrz.h"
#include "preprocess/doc_features/red_bar.h"

namespace vxr_core::preprocess {

ClassDecision decide_doc_class(const RawCues& cues, int width, int height) {
  const float aspect = static_cast<float>(height) / static_cast<float>(width);
  if (cues.mrz_score >= 0.35f) return {DocClass::TaiwanPassport, cues.mrz_score};
  if (cues.red_bar && aspect <= 0.85f) return {DocClass::TaibaoZheng, *cues.red_bar};
  // The face rule looks at the page as the face stands upright: a face found on its side means a
  // photo of the page turned a quarter, whose own aspect is the inverse of the photo's.
  const bool turned_quarter = cues.face.side == Side::Left || cues.face.side == Side::Right;
  const float page_aspect = turned_quarter ? static_cast<float>(width) / static_cast<float>(height) : aspect;
  if (cues.face.side != Side::None && !cues.face.weak && cues.mrz_score < 0.2f && page_aspect <= 0.8f) {
    return {DocClass::TaibaoZheng, 0.2f};
  }
  return {DocClass::Unknown, 0.0f};
}

RawStepResult run_raw_step(const cv::Mat& image) {
  RawStepResult r;
  r.cues.face = vote_face_orientation(image);
  const MrzBand band = locate_mrz_band(image, 0.06f);
  r.cues.mrz_score = band.found() ? band.score : 0.0f;
  r.cues.red_bar = detect_red_bar(image);
  r.decision = decide_doc_class(r.cues, image.cols, image.rows);
  return r;
}

}  // namespace vxr_core::preprocess
