/*
 * Takes one photo through a chain of steps in which each result replaces the single working image.
 * The raw step reads the photo before anything alters it, and its findings steer what follows: the
 * face side drives the turn, the class drives the MRZ search and the half and card crops. The row
 * of the MRZ bottom is the other value carried along; it is found once the page is upright and
 * cropped, then rescaled together with the image. Small adapters turn the face and band detectors
 * into the callbacks that the mrz and crop steps take.
 */
#include "preprocess/preprocess.h"

#include <algorithm>
#include <optional>

#include "preprocess/debug_env.h"
#include "preprocess/doc_features/mrz.h"
#include "preprocess/face/face_detector.h"
#include "preprocess/geometry/card_crop.h"
#include "preprocess/geometry/content_crop.h"
#include "preprocess/geometry/deskew.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/geometry/half_page.h"
#include "preprocess/geometry/landscape_split.h"
#include "preprocess/geometry/mrz_bottom.h"
#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/clahe.h"
#include "preprocess/ops/highlight.h"
#include "preprocess/ops/illumination.h"
#include "preprocess/ops/unsharp.h"
#include "preprocess/orient.h"
#include "preprocess/raw_step.h"
#include "preprocess/residual.h"

namespace vxr_core::preprocess {

namespace {

constexpr std::uint32_t TOKEN_AREA = 784;  // 28 × 28

// The product is formed in 64 bits and capped at the 32-bit maximum, so a huge image cannot wrap
// round to a small count. The division drops the remainder: 2044 × 1400 = 2861600 gives 3650, and
// fewer than 784 pixels give 0.
std::uint32_t tokens_of(std::uint32_t w, std::uint32_t h) {
  const std::uint64_t area = std::min<std::uint64_t>(static_cast<std::uint64_t>(w) * h, 0xFFFFFFFFull);
  return static_cast<std::uint32_t>(area / TOKEN_AREA);
}

// Brings a layout that no step handles (other depths, two channels) to the supported ones, so
// the driver keeps its promise never to fail on a decoded image.
cv::Mat supported_layout(cv::Mat image) {
  // Two channels, or more than four, have no place in the pixel convention, so the first channel
  // alone is kept and read as luma.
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
    // Floating values are taken as 0..1, so 0.2 becomes 51. convertTo saturates: 1.3 ends at 255
    // and a negative value at 0.
    image.convertTo(out, CV_MAKETYPE(CV_8U, image.channels()), floating ? 255.0 : 1.0);
    image = out;
  }
  return image;
}

// detect_face of the calling thread's detector, in the form the crop steps take it. Thread-safe:
// every thread uses its own detector.
FaceFinder thread_face_finder() {
  return [](const cv::Mat& image) -> std::optional<FaceRect> {
    const std::optional<FaceBox> face = detect_face(image);
    if (!face) return std::nullopt;
    return FaceRect{face->x, face->y, face->width, face->height};
  };
}

// locate_mrz_band, in the form the mrz step takes it.
MrzBandLocator mrz_band_locator() {
  return [](const cv::Mat& image, float min_thickness) -> std::optional<MrzBandRows> {
    const MrzBand band = locate_mrz_band(image, min_thickness);
    if (!band.found()) return std::nullopt;
    // The side is reduced to a flag, so a band at the top, left or right just reads as not at the
    // bottom.
    return MrzBandRows{band.side == Side::Bottom, band.y, band.height};
  };
}

class StepTrace {
 public:
  explicit StepTrace(bool on) : on_(on) {}
  void size_line(const char* label, const cv::Mat& img, const std::string& tail = {}) const {
    if (!on_) return;
    log_debug("  STEP %-5s %dx%d%s", label, img.cols, img.rows, tail.c_str());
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
    // Orientation comes before the deskew and the split because the face side names an edge of the
    // untouched photo.
    if (options.orient && geo.cols >= 100 && geo.rows >= 100) geo = orient_document(std::move(geo), raw.cues.face.side);
    if (options.deskew) geo = deskew(geo, options.deskew_scale, options.deskew_max_angle);
    // Measured after the turn and the deskew: 2000 × 1000 gives 2.0 and is split, 1800 × 1000
    // gives 1.8 and is not.
    if (options.landscape_split && static_cast<float>(geo.cols) / static_cast<float>(geo.rows) >= 1.85f) {
      geo = split_landscape(geo);
    }
    work = std::move(geo);
    trace.size_line("geo", work);
  }

  if (options.content_crop) work = content_crop(work);

  // The row counts in the pixels of `work` as it is here, so a turn or crop added between this
  // search and the downscale would leave it pointing elsewhere.
  std::optional<std::uint32_t> mrz_bottom =
      find_mrz_bottom(work, doc_class == DocClass::TaiwanPassport, mrz_band_locator());
  trace.size_line("mrz", work, " passport_mrz_bottom=" + optional_row_text(mrz_bottom));

  // Image and row come back as a pair and must be replaced together, since crop_half_page later
  // reads the row against the scaled image.
  Downscaled downscaled = downscale_to_fit(work, mrz_bottom, options.max_side);
  work = std::move(downscaled.image);
  mrz_bottom = downscaled.mrz_bottom;
  trace.size_line("dscl", work, " mrz_bottom=" + optional_row_text(mrz_bottom));

  // enhancement: each photometric stage under its own gate, in this order.
  if (options.bilateral) {
    work = smooth_bilateral(work, options.bilateral_radius, options.bilateral_sigma_spatial,
                            options.bilateral_sigma_color);
  }
  if (options.illumination) work = correct_illumination(work);
  if (options.clahe_clip > 0.0) work = equalize_luma(work, options.clahe_clip, options.clahe_tiles);
  if (options.sharpen_amount > 0.0f) work = sharpen_adaptive(work, options.sharpen_amount, options.sharpen_sigma);
  // Equal or reversed bounds skip the stage, even when it is switched on.
  if (options.highlight && options.highlight_hi > options.highlight_lo) {
    work = compress_highlights(work, options.highlight_lo, options.highlight_hi);
  }

  if (options.half_split && doc_class == DocClass::TaiwanPassport) {
    work = crop_half_page(work, mrz_bottom, thread_face_finder());
    trace.size_line("half", work);
  }
  if (options.card_crop) {
    work = crop_card(work, doc_class == DocClass::TaibaoZheng, thread_face_finder());
    trace.size_line("card", work);
  }
  if (options.residual_trim) {
    // The finder runs again on the current image, because the earlier scaling and crops have moved
    // the face.
    work = trim_residual(work, thread_face_finder());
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
  // Moved out last: the sizes and token counts above are read from `work`, which is empty after
  // the move.
  out.image = std::move(work);
  return out;
}

}  // namespace vxr_core::preprocess
