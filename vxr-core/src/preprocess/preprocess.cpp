#include "preprocess/preprocess.h"

#include <algorithm>
#include <optional>

#include "preprocess/debug_env.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/orient.h"
#include "preprocess/raw_step.h"
#include "preprocess/steps/card_crop.h"
#include "preprocess/steps/content_crop.h"
#include "preprocess/steps/deskew.h"
#include "preprocess/steps/downscale.h"
#include "preprocess/steps/enhance.h"
#include "preprocess/steps/equalize_luma.h"
#include "preprocess/steps/half_crop.h"
#include "preprocess/steps/landscape_split.h"
#include "preprocess/steps/mrz_bottom.h"
#include "preprocess/steps/residual_trim.h"

namespace vxr_core::preprocess {

namespace {

constexpr std::uint32_t kTokenArea = 784;  // 28 × 28

std::uint32_t tokens_of(std::uint32_t w, std::uint32_t h) {
  const std::uint64_t area = std::min<std::uint64_t>(static_cast<std::uint64_t>(w) * h, 0xFFFFFFFFull);
  return static_cast<std::uint32_t>(area / kTokenArea);
}

// Brings a layout that no step handles (other depths, two channels) to the supported ones, so
// the driver keeps its promise never to fail on a decoded image.
cv::Mat supported_layout(cv::Mat image) {
  if (image.channels() == 2) {
    cv::Mat first;
    cv::extractChannel(image, first, 0);
    image = first;
  } else if (image.channels() > 4) {
    cv::Mat first;
    cv::extractChannel(image, first, 0);
    image = first;
  }
  if (image.depth() != CV_8U && image.depth() != CV_16U) {
    const bool floating = image.depth() == CV_32F || image.depth() == CV_64F;
    cv::Mat out;
    image.convertTo(out, CV_MAKETYPE(CV_8U, image.channels()), floating ? 255.0 : 1.0);
    image = out;
  }
  return image;
}

class StepTrace {
 public:
  explicit StepTrace(bool on) : on_(on) {}
  void size_line(const char* label, const cv::Mat& img, const std::string& tail = {}) const {
    if (!on_) return;
    debug_line(format_text("  STEP %-5s %dx%d", label, img.cols, img.rows) + tail);
  }

 private:
  bool on_;
};

}  // namespace

PreprocessOutput preprocess_document(cv::Mat image, const PreprocessOptions& options) {
  const StepTrace trace(debug_var_set("VXR_DEBUG_STEPS"));
  PreprocessOutput out;
  if (image.empty()) return out;  // nothing to work on: empty output, class Unknown, score 0

  cv::Mat work = supported_layout(std::move(image));
  out.source_width = static_cast<std::uint32_t>(work.cols);
  out.source_height = static_cast<std::uint32_t>(work.rows);

  // raw: cues of the untouched photo and the class, fixed for the rest of the call.
  const RawStepResult raw = run_raw_step(work);
  const DocClass doc_class = raw.decision.doc_class;
  trace.size_line("raw", work, std::string(" class=") + doc_class_name(doc_class));

  // geo: upright, level, single page.
  if (options.orient || options.deskew || options.landscape_split) {
    cv::Mat geo = std::move(work);
    if (options.orient && geo.cols >= 100 && geo.rows >= 100) geo = orient_document(std::move(geo), raw.cues.face.side);
    if (options.deskew) geo = deskew_step(std::move(geo), options);
    if (options.landscape_split &&
        static_cast<float>(geo.cols) / static_cast<float>(geo.rows) >= 1.85f) {
      geo = landscape_split_step(std::move(geo));
    }
    work = std::move(geo);
    trace.size_line("geo", work);
  }

  if (options.content_crop) work = content_crop_step(std::move(work));

  std::optional<std::uint32_t> mrz_bottom = mrz_bottom_step(work, doc_class);
  trace.size_line("mrz", work, " passport_mrz_bottom=" + optional_row_text(mrz_bottom));

  work = downscale_step(std::move(work), mrz_bottom, options.max_side);
  trace.size_line("dscl", work, " mrz_bottom=" + optional_row_text(mrz_bottom));

  if (options.bilateral) work = smooth_bilateral_step(std::move(work), options);
  if (options.illumination) work = correct_illumination_step(std::move(work), options);
  if (options.clahe_clip > 0.0) work = equalize_luma_step(std::move(work), options.clahe_clip, options.clahe_tiles);
  if (options.sharpen_amount > 0.0f) work = sharpen_adaptive_step(std::move(work), options);
  if (options.highlight && options.highlight_hi > options.highlight_lo) {
    work = compress_highlights_step(std::move(work), options);
  }

  if (options.half_split && doc_class == DocClass::TaiwanPassport) {
    work = half_crop_step(std::move(work), mrz_bottom);
    trace.size_line("half", work);
  }
  if (options.card_crop) {
    work = card_crop_step(std::move(work), doc_class);
    trace.size_line("card", work);
  }
  if (options.residual_trim) {
    work = residual_trim_step(std::move(work));
    trace.size_line("resid", work);
  }

  // final: within max_side, both sides multiples of size_multiple.
  work = resize_final(work, options.max_side, options.size_multiple);
  trace.size_line("final", work);

  out.width = static_cast<std::uint32_t>(work.cols);
  out.height = static_cast<std::uint32_t>(work.rows);
  out.source_tokens = tokens_of(out.source_width, out.source_height);
  out.tokens = tokens_of(out.width, out.height);
  out.score = raw.decision.score;
  out.doc_class = doc_class;
  out.image = std::move(work);
  return out;
}

}  // namespace vxr_core::preprocess
