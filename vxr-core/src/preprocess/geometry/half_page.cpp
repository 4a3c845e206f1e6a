#include "preprocess/geometry/half_page.h"

#include <algorithm>
#include <string>

#include <opencv2/imgproc.hpp>

#include "preprocess/debug_env.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

constexpr const char* DEBUG_VAR = "VXR_DEBUG_HALF";

// Edges: blur and Canny thresholds.
constexpr double BLUR_SIGMA = 2.0;
constexpr double CANNY_LOW = 40;
constexpr double CANNY_HIGH = 120;
// A pair of halves marks the printed page when the denser reaches MIN_PAGE_DENSITY, the other
// stays below it, and the denser is at least PAGE_DENSITY_RATIO times the other.
constexpr double MIN_PAGE_DENSITY = 0.012;
constexpr double PAGE_DENSITY_RATIO = 1.8;
// Only pages at least MIN_PORTRAIT_ASPECT times as high as wide are split.
constexpr float MIN_PORTRAIT_ASPECT = 1.1f;
// The half kept overlaps the other by this share of the height (or width).
constexpr float OVERLAP_ACROSS_FOLD = 0.06f;
constexpr float OVERLAP_SIDE_BY_SIDE = 0.02f;
// A kept half wider than this share of its height is cut to the band around the face.
constexpr float MAX_BAND_ASPECT = 1.3f;
// Bands around the face: share of the height and share of the band above the face, after a
// first crop and alone.
constexpr float CHAINED_BAND = 0.92f;
constexpr float CHAINED_ABOVE = 0.45f;
constexpr float SINGLE_BAND = 0.55f;
constexpr float SINGLE_ABOVE = 0.30f;
// The strip opposite the face at this share of the face band's density: one closed page.
constexpr double OPPOSITE_DENSITY_SHARE = 0.9;

cv::Mat crop_rect(const cv::Mat& image, int x, int y, int w, int h) { return image(cv::Rect(x, y, w, h)).clone(); }

// Edge pixels in rows [y0, y1) × columns [x0, x1) over the nominal area (0 when it is 0).
double edge_density(const cv::Mat& mask, int y0, int y1, int x0, int x1, double nominal) {
  if (nominal <= 0.0) return 0.0;
  y1 = std::min(y1, mask.rows);
  x1 = std::min(x1, mask.cols);
  if (y1 <= y0 || x1 <= x0) return 0.0;
  return static_cast<double>(cv::countNonZero(mask(cv::Range(y0, y1), cv::Range(x0, x1)))) / nominal;
}

cv::Mat edge_mask(const cv::Mat& image) {
  cv::Mat blurred;
  cv::GaussianBlur(to_luma8(image), blurred, cv::Size(0, 0), BLUR_SIGMA, BLUR_SIGMA, cv::BORDER_REFLECT_101);
  cv::Mat mask;
  cv::Canny(blurred, mask, CANNY_LOW, CANNY_HIGH);
  return mask;
}

// Whether a pair of densities marks one half as the printed page.
bool pair_qualifies(double a, double b) {
  const double dense = std::max(a, b);
  const double other = std::min(a, b);
  return dense >= MIN_PAGE_DENSITY && other < MIN_PAGE_DENSITY && dense >= PAGE_DENSITY_RATIO * other;
}

double pair_ratio(double a, double b) { return std::max(a, b) / std::max(std::min(a, b), 0.000001); }

}  // namespace

cv::Mat mrz_trim(const cv::Mat& image, uint32_t b) {
  const uint32_t w = static_cast<uint32_t>(image.cols);
  const uint32_t h = static_cast<uint32_t>(image.rows);
  if (b == 0 || b >= h) return image;
  // The band's bottom edge can sit a few rows above the lowest glyph rows of line 2, and those
  // rows grow with the page: the margin is a share of the height, never below a few pixels.
  const uint32_t margin = std::max<uint32_t>(
      static_cast<uint32_t>(static_cast<uint64_t>(h) * MRZ_TRIM_MARGIN_PERCENT / 100), MRZ_TRIM_MIN_MARGIN);
  const uint32_t y1 = static_cast<uint32_t>(std::min<uint64_t>(h, static_cast<uint64_t>(b) + margin));
  const uint32_t cut = h - y1;
  if (cut < h / 25) return image;
  if (debug_var_set(DEBUG_VAR))
    log_debug("  HALF mrz-trim mrz_bottom=%u margin=%u h=%u -> crop=(0,0,%u,%u)", b, margin, h, w, y1);
  return crop_rect(image, 0, 0, static_cast<int>(w), static_cast<int>(y1));
}

std::optional<cv::Mat> half_face_crop(const cv::Mat& image, std::string_view label, const FaceFinder& faces) {
  const std::optional<FaceRect> face = find_face(faces, image);
  if (!face) return std::nullopt;
  const bool on = debug_var_set(DEBUG_VAR);
  const std::string lab(label);
  const uint32_t w = static_cast<uint32_t>(image.cols);
  const uint32_t h = static_cast<uint32_t>(image.rows);
  const uint32_t face_y = face->y + face->height / 2;
  const bool chained = label.find("tier1+2") != std::string_view::npos;
  if (on) log_debug("  HALF %s face_y=%u h=%u chained=%s", lab.c_str(), face_y, h, chained ? "true" : "false");
  if (face_y < h / 15 || face_y > 14 * h / 15) {
    if (on) log_debug("  HALF %s band skipped (face edge or near-full span)", lab.c_str());
    return std::nullopt;
  }
  uint32_t band = 0;
  uint32_t above = 0;
  if (chained) {
    band = sat_u32(static_cast<float>(h) * CHAINED_BAND);
    above = sat_u32(static_cast<float>(band) * CHAINED_ABOVE);
  } else {
    band = sat_u32(static_cast<float>(h) * SINGLE_BAND);
    above = sat_u32(static_cast<float>(band) * SINGLE_ABOVE);
  }
  uint32_t y0 = face_y > above ? face_y - above : 0;
  const uint32_t y1 = std::min<uint32_t>(y0 + band, h);
  y0 = y1 > band ? y1 - band : 0;
  const uint32_t bh = y1 - y0;
  if (bh == 0 || w == 0) return std::nullopt;
  if (on) log_debug("  HALF %s band crop=(0,%u,%u,%u)", lab.c_str(), y0, w, bh);
  return crop_rect(image, 0, static_cast<int>(y0), static_cast<int>(w), static_cast<int>(bh));
}

cv::Mat crop_half_page(const cv::Mat& image, std::optional<uint32_t> mrz_bottom, const FaceFinder& faces) {
  const bool on = debug_var_set(DEBUG_VAR);
  const int W = image.cols;
  const int H = image.rows;
  const auto fallback = [&]() -> cv::Mat {
    if (mrz_bottom) return mrz_trim(image, *mrz_bottom);
    return image;
  };
  if (image.empty()) return image;

  const float r = static_cast<float>(H) / static_cast<float>(W);
  if (r < MIN_PORTRAIT_ASPECT) {
    if (on) log_debug("  HALF skip  %dx%d aspect_h/w=%.3f < 1.1", W, H, static_cast<double>(r));
    return fallback();
  }

  const cv::Mat mask = edge_mask(image);
  const int hh = H / 2;
  const int hw = W / 2;
  const double top_d = edge_density(mask, 0, hh, 0, W, static_cast<double>(W) * hh);
  const double bot_d = edge_density(mask, hh, H, 0, W, static_cast<double>(W) * (H - hh));
  const double left_d = edge_density(mask, 0, H, 0, hw, static_cast<double>(hw) * H);
  const double right_d = edge_density(mask, 0, H, hw, W, static_cast<double>(W - hw) * H);
  if (on)
    log_debug("  HALF input %dx%d top_d=%.4f bot_d=%.4f left_d=%.4f right_d=%.4f", W, H, top_d, bot_d, left_d, right_d);

  const bool tb = pair_qualifies(top_d, bot_d);
  const bool lr = pair_qualifies(left_d, right_d);
  if (tb || lr) {
    const bool use_lr = lr && (!tb || pair_ratio(left_d, right_d) > pair_ratio(top_d, bot_d));
    cv::Mat cropped;
    std::optional<uint32_t> mrz_row;
    bool trim_follows = true;
    if (!use_lr) {
      const int ov = static_cast<int>(sat_u32(static_cast<float>(H) * OVERLAP_ACROSS_FOLD));
      if (top_d < bot_d) {
        const int y0 = std::max(hh - ov, 0);
        if (on) log_debug("  HALF tier1 keep_bot crop=(0,%d,%d,%d)", y0, W, H - y0);
        cropped = crop_rect(image, 0, y0, W, H - y0);
        if (mrz_bottom) mrz_row = *mrz_bottom > static_cast<uint32_t>(y0) ? *mrz_bottom - y0 : 0;
      } else {
        const int y1 = std::min(H, hh + ov);
        if (on) log_debug("  HALF tier1 keep_top crop=(0,0,%d,%d)", W, y1);
        cropped = crop_rect(image, 0, 0, W, y1);
        trim_follows = false;
      }
    } else {
      const int ov = static_cast<int>(sat_u32(static_cast<float>(W) * OVERLAP_SIDE_BY_SIDE));
      if (right_d > left_d) {
        const int x0 = std::max(hw - ov, 0);
        if (on) log_debug("  HALF tier1 keep_right crop=(%d,0,%d,%d)", x0, W - x0, H);
        cropped = crop_rect(image, x0, 0, W - x0, H);
      } else {
        const int x1 = std::min(W, hw + ov);
        if (on) log_debug("  HALF tier1 keep_left crop=(0,0,%d,%d)", x1, H);
        cropped = crop_rect(image, 0, 0, x1, H);
      }
      mrz_row = mrz_bottom;
    }
    if (trim_follows && mrz_row) cropped = mrz_trim(cropped, *mrz_row);
    if (static_cast<float>(cropped.cols) / static_cast<float>(cropped.rows) < MAX_BAND_ASPECT) {
      if (std::optional<cv::Mat> band = half_face_crop(cropped, "tier1+2", faces)) return std::move(*band);
    }
    return cropped;
  }

  // Tier2: a band around the face, unless the strip opposite the face is as busy as the face.
  const std::optional<FaceRect> face = find_face(faces, image);
  if (!face) return fallback();
  const int face_y = static_cast<int>(face->y + face->height / 2);
  const int c0 = std::max(face_y - H / 12, 0);
  const int c1 = std::min(H, face_y + H / 12);
  const double centre_d = edge_density(mask, c0, c1, 0, W, static_cast<double>(W) * std::max(c1 - c0, 0));
  const int s = H / 5;
  const double opposite_d = face_y < hh ? edge_density(mask, H - s, H, 0, W, static_cast<double>(W) * s)
                                        : edge_density(mask, 0, s, 0, W, static_cast<double>(W) * s);
  if (on) log_debug("  HALF tier2 guard face_y=%d centre_d=%.4f opposite_d=%.4f", face_y, centre_d, opposite_d);
  if (centre_d > 0.0 && opposite_d > OPPOSITE_DENSITY_SHARE * centre_d) {
    if (on) log_debug("  HALF tier2 skip: closed single-page profile (opposite strip dense)");
    return fallback();
  }
  if (std::optional<cv::Mat> band = half_face_crop(image, "tier2", faces)) return std::move(*band);
  return fallback();
}

}  // namespace vxr_core::preprocess
