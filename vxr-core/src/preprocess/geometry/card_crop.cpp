/*
 * Derives a card rectangle from the portrait's size and position, using fixed proportions between
 * the two. The rectangle is clamped to the image and checked for plausibility. Its bottom is then
 * refined on row brightness before the region is copied out. A missing face or a refused rectangle
 * ends the step with the input image.
 */
#include "preprocess/geometry/card_crop.h"

#include <algorithm>
#include <string>
#include <vector>

#include "preprocess/debug_env.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

constexpr const char* DEBUG_VAR = "VXR_DEBUG_CARD";

int32_t trunc_i32(float v) { return sat_i32(static_cast<double>(v)); }

}  // namespace

std::optional<CardBox> estimate_card_box(int32_t W, int32_t H, const FaceRect& face) {
  if (W <= 0 || H <= 0) return std::nullopt;
  const float ratio = static_cast<float>(face.height) / static_cast<float>(H);
  if (ratio >= 0.22f) return std::nullopt;
  // For a face of 160 × 200 at (500, 400) in a 1600 × 1000 image, card_h is 714 and card_w 1128.
  // The face centre (580, 500) gives left 332 and top 179, and the pad is 39. The box is x 293 to
  // 1499, y 140 to 932, about 0.6 of the image.
  const int32_t card_h = trunc_i32(static_cast<float>(face.height) / 0.28f);
  const int32_t card_w = trunc_i32(static_cast<float>(card_h) * 1.58f);
  // The positions are summed in 64 bits because unsigned face coordinates plus the card size could
  // exceed the 32-bit range before clamping.
  const int64_t cx = static_cast<int64_t>(face.x) + face.width / 2;
  const int64_t cy = static_cast<int64_t>(face.y) + face.height / 2;
  const int64_t left = cx - trunc_i32(static_cast<float>(card_w) * 0.22f);
  const int64_t top = cy - trunc_i32(static_cast<float>(card_h) * 0.45f);
  const int64_t pad = std::max<int64_t>(card_h / 18, 12);
  CardBox box;
  box.x0 = static_cast<int32_t>(std::clamp<int64_t>(left - pad, 0, W));
  box.y0 = static_cast<int32_t>(std::clamp<int64_t>(top - pad, 0, H));
  box.x1 = static_cast<int32_t>(std::clamp<int64_t>(left + card_w + pad, INT32_MIN, W));
  box.y1 = static_cast<int32_t>(std::clamp<int64_t>(top + card_h + pad, INT32_MIN, H));
  // A card placed wholly past the right border has x0 and x1 both clamped to W, which leaves an
  // empty box.
  if (box.x1 - box.x0 <= 0 || box.y1 - box.y0 <= 0) return std::nullopt;
  const double area = static_cast<double>(box.x1 - box.x0) * static_cast<double>(box.y1 - box.y0) /
                      (static_cast<double>(W) * static_cast<double>(H));
  if (area < 0.2 || area > 0.95) return std::nullopt;
  return box;
}

int32_t refine_card_bottom(const cv::Mat& luma, int32_t x0, int32_t x1, int32_t y_face, int32_t y1) {
  const int n = y1 - y_face;
  if (n <= 0 || x1 <= x0) return y1;
  std::vector<float> prof(n);
  for (int i = 0; i < n; ++i) {
    const uint8_t* row = luma.ptr<uint8_t>(y_face + i);
    uint64_t sum = 0;
    for (int x = x0; x < x1; ++x) sum += row[x];
    prof[i] = static_cast<float>(sum) / static_cast<float>(x1 - x0);
  }
  const int hw = std::clamp(n / 40, 4, 20);
  // The window shrinks at both ends of the profile and each sum is divided by the rows actually
  // used, so the ends are not darkened artificially. With n = 400, hw is 10 and a full window has
  // 21 rows.
  std::vector<float> sm(n);
  for (int i = 0; i < n; ++i) {
    const int a = std::max(0, i - hw);
    const int b = std::min(n, i + hw + 1);
    float s = 0.0f;
    for (int j = a; j < b; ++j) s += prof[j];
    sm[i] = s / static_cast<float>(b - a);
  }
  const float lo = *std::min_element(sm.begin(), sm.end());
  const float hi = *std::max_element(sm.begin(), sm.end());
  if (hi - lo < 30.0f) return y1;
  // Dark means below the midpoint between the darkest and brightest smoothed rows, so the test
  // adapts to the exposure of the photo.
  const float thresh = (lo + hi) * 0.5f;
  const int min_run = std::clamp(n / 8, 12, 60);
  std::optional<int> edge;
  int run = 0;
  for (int i = 0; i < n; ++i) {
    run = sm[i] < thresh ? run + 1 : 0;
    if (run >= min_run) {
      // `i` is the row that completes the run, so this steps back to the run's first row. The
      // search ends here even if the run starts too high to be used below.
      edge = i - run + 1;
      break;
    }
  }
  int32_t new_y1 = y1;
  // The integer form of edge / n ≥ 0.4 avoids rounding. With n = 400 a run needs 50 rows and must
  // start at 160 or later; a start at 300 puts the bottom at y_face + 304, never below y1.
  if (edge && 5 * static_cast<int64_t>(*edge) >= 2 * static_cast<int64_t>(n)) new_y1 = std::min(y_face + *edge + 4, y1);
  if (debug_var_set(DEBUG_VAR)) {
    const std::string edge_text = edge ? "Some(" + std::to_string(*edge) + ")" : std::string("None");
    log_debug("  TRIM y_face=%d y1=%d lo=%.0f hi=%.0f thresh=%.0f edge=%s min_run=%d -> %d", y_face, y1,
              static_cast<double>(lo), static_cast<double>(hi), static_cast<double>(thresh), edge_text.c_str(), min_run,
              new_y1);
  }
  return new_y1;
}

cv::Mat crop_card(const cv::Mat& image, bool is_taibaozheng, const FaceFinder& faces) {
  // Testing the card type first spares other images the detector run.
  if (!is_taibaozheng || image.empty()) return image;
  const std::optional<FaceRect> face = find_face(faces, image);
  if (!face) return image;
  const int32_t W = image.cols;
  const int32_t H = image.rows;
  if (debug_var_set(DEBUG_VAR)) {
    const float ratio = static_cast<float>(face->height) / static_cast<float>(H);
    log_debug("  CARD %dx%d face=(%u,%u,%u,%u) face_h/h=%.3f class=TaibaoZheng", W, H, face->x, face->y, face->width,
              face->height, static_cast<double>(ratio));
  }
  const std::optional<CardBox> box = estimate_card_box(W, H, *face);
  if (!box) return image;
  int32_t y1 = box->y1;
  const int64_t y_face = static_cast<int64_t>(face->y) + face->height / 2;
  // The bottom search needs at least two columns and more than 8 rows below the face centre. This
  // also keeps y_face under the image height, so the narrowing cast below fits.
  if (!(box->x1 <= box->x0 + 1 || static_cast<int64_t>(y1) <= y_face + 8)) {
    const cv::Mat luma = to_luma8(image);
    y1 = refine_card_bottom(luma, box->x0, box->x1, static_cast<int32_t>(y_face), y1);
  }
  if (y1 <= box->y0) return image;
  // The clone gives the crop its own pixels, so it does not keep the full image's buffer alive.
  return image(cv::Rect(box->x0, box->y0, box->x1 - box->x0, y1 - box->y0)).clone();
}

}  // namespace vxr_core::preprocess
