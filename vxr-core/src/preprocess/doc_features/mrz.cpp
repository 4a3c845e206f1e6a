#include "preprocess/doc_features/mrz.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "preprocess/debug_env.h"
#include "preprocess/doc_features/morphology.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

constexpr const char* DEBUG_VAR = "VXR_DEBUG_MRZ";

// Images with a side of this many pixels or fewer hold no band.
constexpr int MAX_SMALL_SIDE = 199;
// The locator works on a copy whose longer side is at most this many pixels.
constexpr float WORK_SIDE = 800.0f;
// Structuring elements, as shares of the shorter side with their least sizes: the character
// element (along × across the text) and the merge element.
constexpr float CHAR_A_SHARE = 0.025f;
constexpr int MIN_CHAR_A = 11;
constexpr float CHAR_B_SHARE = 0.012f;
constexpr int MIN_CHAR_B = 5;
constexpr float MERGE_A_SHARE = 0.06f;
constexpr int MIN_MERGE_A = 21;
constexpr float MERGE_B_SHARE = 0.035f;
constexpr int MIN_MERGE_B = 22;
// Blur of the working copy.
constexpr double BLUR_SIGMA = 0.8;
// The binarisation threshold lies this far below Otsu's.
constexpr int OTSU_OFFSET = 5;
// Share of the shorter side cleared at the two borders across the text.
constexpr double BORDER_SHARE = 0.05;
// Side of the square that shaves the merged regions.
constexpr int SHAVE_SIZE = 5;
// Shape: the band spans at least MIN_LONG_SHARE of the image along the text and at most
// MAX_SHORT_SHARE across it.
constexpr float MIN_LONG_SHARE = 0.5f;
constexpr float MAX_SHORT_SHARE = 0.2f;
// Characters: profile peaks of at least PEAK_LEVEL, at least MIN_PEAKS of them.
constexpr std::uint32_t PEAK_LEVEL = 120;
constexpr int MIN_PEAKS = 25;
// A band whose centre line lies further from its edge than this share of the side is dropped.
constexpr float MAX_EDGE_DISTANCE = 0.3f;

int kernel_size(float factor, int m, int at_least) {
  const int v = static_cast<int>(saturate_unsigned<std::uint8_t>(static_cast<double>(factor * static_cast<float>(m))));
  return std::max(v, at_least);
}

// Grey-level closing (dilation then erosion); pixels outside the image take no part.
cv::Mat close_with(const cv::Mat& src, const cv::Mat& element) {
  cv::Mat out;
  cv::morphologyEx(src, out, cv::MORPH_CLOSE, element);
  return out;
}

struct Contour {
  std::vector<cv::Point> points;
  bool outer = false;
};

// Contours of the non-zero regions (border following), ordered by the raster position of their
// starting pixels, with their kind.
std::vector<Contour> find_contours_in_raster_order(const cv::Mat& binary) {
  std::vector<std::vector<cv::Point>> raw;
  std::vector<cv::Vec4i> hierarchy;
  cv::Mat work = binary.clone();
  cv::findContours(work, raw, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
  std::vector<Contour> out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(Contour{std::move(raw[i]), hierarchy[i][3] < 0});
  }
  std::stable_sort(out.begin(), out.end(), [](const Contour& a, const Contour& b) {
    const cv::Point pa = a.points.empty() ? cv::Point(0, 0) : a.points.front();
    const cv::Point pb = b.points.empty() ? cv::Point(0, 0) : b.points.front();
    return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
  });
  return out;
}

// Number of character peaks along the band's profile of the gradient image G.
int count_peaks(const cv::Mat& g, MrzPassMode mode, int x0, int y0, int bw, int bh) {
  const int W = g.cols;
  const int H = g.rows;
  std::vector<std::uint32_t> profile;
  if (mode == MrzPassMode::H) {
    const int a = std::min(x0, W - 1);
    const int e = std::min(x0 + bw, W);
    if (a + 4 >= e) return 0;
    const int r0 = std::min(y0 + bh / 6, H - 1);
    const int r1 = std::min(y0 + 3 * bh / 6, H - 1);
    const int r2 = std::min(y0 + 5 * bh / 6, H - 1);
    for (int x = a; x < e; ++x) {
      profile.push_back(static_cast<std::uint32_t>(g.at<std::uint8_t>(r0, x)) + g.at<std::uint8_t>(r1, x) +
                        g.at<std::uint8_t>(r2, x));
    }
  } else {
    const int a = std::min(y0, H - 1);
    const int e = std::min(y0 + bh, H);
    if (a + 4 >= e) return 0;
    const int c0 = std::min(x0 + bw / 6, W - 1);
    const int c1 = std::min(x0 + 3 * bw / 6, W - 1);
    const int c2 = std::min(x0 + 5 * bw / 6, W - 1);
    for (int y = a; y < e; ++y) {
      profile.push_back(static_cast<std::uint32_t>(g.at<std::uint8_t>(y, c0)) + g.at<std::uint8_t>(y, c1) +
                        g.at<std::uint8_t>(y, c2));
    }
  }
  const std::size_t n = profile.size();
  int peaks = 0;
  for (std::size_t i = 2; i + 2 < n; ++i) {
    const std::uint32_t p = profile[i];
    if (p >= PEAK_LEVEL && p > profile[i - 1] && p > profile[i - 2] && p >= profile[i + 1] && p >= profile[i + 2])
      ++peaks;
  }
  return peaks;
}

}  // namespace

MrzKernels mrz_kernel_sizes(int m) {
  return MrzKernels{kernel_size(CHAR_A_SHARE, m, MIN_CHAR_A), kernel_size(CHAR_B_SHARE, m, MIN_CHAR_B),
                    kernel_size(MERGE_A_SHARE, m, MIN_MERGE_A), kernel_size(MERGE_B_SHARE, m, MIN_MERGE_B)};
}

namespace {

// The band mask of one pass: black-hat, gradient across the strokes (kept in `g`), closed and
// binarised slightly below Otsu (the threshold in `t`), the borders across the text cleared,
// the characters merged into regions and their fringe shaved.
cv::Mat band_mask(const cv::Mat& gray, bool horizontal, const MrzKernels& k, cv::Mat& g, int& t) {
  const int W = gray.cols;
  const int H = gray.rows;
  const int m = std::min(W, H);
  const cv::Mat char_el = horizontal ? rect_mask(k.char_a, k.char_b) : rect_mask(k.char_b, k.char_a);
  const cv::Mat merge_el = horizontal ? rect_mask(k.merge_a, k.merge_b) : rect_mask(k.merge_b, k.merge_a);

  // Black-hat: dark characters on a light page become bright.
  cv::Mat blackhat;
  cv::subtract(close_with(gray, char_el), gray, blackhat);  // saturates at 0

  // Gradient across the characters' strokes, absolute value clamped to 255.
  cv::Mat grad16;
  cv::Scharr(blackhat, grad16, CV_16S, horizontal ? 1 : 0, horizontal ? 0 : 1, 1.0, 0.0, cv::BORDER_REPLICATE);
  cv::convertScaleAbs(grad16, g);

  // Join the strokes of a character and binarise slightly below Otsu.
  const cv::Mat closed = close_with(g, char_el);
  cv::Mat scratch;
  const double otsu = cv::threshold(closed, scratch, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  t = std::max(static_cast<int>(otsu) - OTSU_OFFSET, 0);
  cv::Mat binary;
  cv::threshold(closed, binary, t, 255, cv::THRESH_BINARY);

  // Clear the page border across the text, so margins do not join the band.
  const int b = static_cast<int>(sat_u32(BORDER_SHARE * m));
  if (b > 0) {
    if (horizontal) {
      const int c = std::min(W / 2, b);
      if (c > 0) {
        binary(cv::Rect(0, 0, c, H)).setTo(0);
        binary(cv::Rect(W - c, 0, c, H)).setTo(0);
      }
    } else {
      const int r = std::min(H / 2, b);
      if (r > 0) {
        binary(cv::Rect(0, 0, W, r)).setTo(0);
        binary(cv::Rect(0, H - r, W, r)).setTo(0);
      }
    }
  }

  // Merge the characters of a line (and the two lines) into one region, then shave its fringe.
  cv::Mat merged = close_with(binary, merge_el);
  cv::Mat eroded;
  cv::erode(merged, eroded, rect_mask(SHAVE_SIZE, SHAVE_SIZE));
  return eroded;
}

// One outer contour judged as the band: its box, the shape test, the character count on `g`,
// then its edge and score. Nothing when it fails a test (with the trace lines of the tests run).
std::optional<MrzBand> judge_contour(const Contour& contour, const cv::Mat& g, MrzPassMode mode, float min_thick,
                                     bool trace) {
  const int W = g.cols;
  const int H = g.rows;
  const bool horizontal = mode == MrzPassMode::H;
  int minx = contour.points.front().x, maxx = minx;
  int miny = contour.points.front().y, maxy = miny;
  for (const cv::Point& p : contour.points) {
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  const int x0 = std::max(minx, 0);
  const int y0 = std::max(miny, 0);
  const int bw = std::max(maxx - minx, 0);
  const int bh = std::max(maxy - miny, 0);
  if (bw == 0 || bh == 0) return std::nullopt;

  const float long_r = horizontal ? static_cast<float>(bw) / W : static_cast<float>(bh) / H;
  const float short_r = horizontal ? static_cast<float>(bh) / H : static_cast<float>(bw) / W;
  if (!(long_r >= MIN_LONG_SHARE && short_r >= min_thick && short_r <= MAX_SHORT_SHARE)) {
    if (trace) {
      log_debug("    bbox=(%d,%d,%d,%d) long_r=%.3f short_r=%.3f aspect_ok=false", x0, y0, bw, bh,
                static_cast<double>(long_r), static_cast<double>(short_r));
    }
    return std::nullopt;
  }
  const int peaks = count_peaks(g, mode, x0, y0, bw, bh);
  const bool ok = peaks >= MIN_PEAKS;
  if (trace) {
    log_debug("    bbox=(%d,%d,%d,%d) long_r=%.3f short_r=%.3f peaks=%d ok=%s", x0, y0, bw, bh,
              static_cast<double>(long_r), static_cast<double>(short_r), peaks, ok ? "true" : "false");
  }
  if (!ok) return std::nullopt;

  Side side;
  int d;
  int S;
  if (horizontal) {
    const int c = y0 + bh / 2;
    side = c >= H / 2 ? Side::Bottom : Side::Top;
    d = side == Side::Bottom ? H - c : c;
    S = H;
  } else {
    const int c = x0 + bw / 2;
    side = c >= W / 2 ? Side::Right : Side::Left;
    d = side == Side::Right ? W - c : c;
    S = W;
  }
  const float rel = static_cast<float>(d) / static_cast<float>(S);
  if (rel > MAX_EDGE_DISTANCE) return std::nullopt;
  const float score = std::max(1.0f - 2.0f * rel, 0.0f) * long_r;
  return MrzBand{static_cast<std::uint32_t>(x0),
                 static_cast<std::uint32_t>(y0),
                 static_cast<std::uint32_t>(bw),
                 static_cast<std::uint32_t>(bh),
                 score,
                 side};
}

}  // namespace

MrzBand mrz_band_pass(const cv::Mat& gray, MrzPassMode mode, float min_thick) {
  const bool trace = debug_var_set(DEBUG_VAR);
  const MrzKernels k = mrz_kernel_sizes(std::min(gray.cols, gray.rows));
  const bool horizontal = mode == MrzPassMode::H;
  cv::Mat g;
  int t = 0;
  const cv::Mat mask = band_mask(gray, horizontal, k, g, t);

  const std::vector<Contour> contours = find_contours_in_raster_order(mask);
  if (trace) {
    log_debug("  [%s] otsu_level=%d char_kernel=%dx%d merge_kernel=%dx%d contours=%zu", horizontal ? "H" : "V", t,
              k.char_a, k.char_b, k.merge_a, k.merge_b, contours.size());
  }

  // The first band found wins unless a later one scores strictly higher.
  MrzBand best;
  for (const Contour& contour : contours) {
    if (!contour.outer || contour.points.empty()) continue;
    const std::optional<MrzBand> band = judge_contour(contour, g, mode, min_thick, trace);
    if (band && (!best.found() || band->score > best.score)) best = *band;
  }
  return best;
}

MrzBand locate_mrz_band(const cv::Mat& image, float min_thick) {
  if (image.empty() || image.cols <= MAX_SMALL_SIDE || image.rows <= MAX_SMALL_SIDE) return MrzBand{};
  float s = 1.0f;
  const cv::Mat copy = reduced_copy(image, WORK_SIDE, &s);
  const cv::Mat luma = to_luma8(copy);
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), BLUR_SIGMA, BLUR_SIGMA, cv::BORDER_REPLICATE);
  if (debug_var_set(DEBUG_VAR)) {
    log_debug("  resized=%dx%d scale=%.3f", blurred.cols, blurred.rows, static_cast<double>(s));
  }

  const MrzBand h = mrz_band_pass(blurred, MrzPassMode::H, min_thick);
  const MrzBand v = mrz_band_pass(blurred, MrzPassMode::V, min_thick);
  MrzBand band;
  if (h.found() && v.found()) {
    band = v.score > h.score ? v : h;
  } else if (h.found()) {
    band = h;
  } else if (v.found()) {
    band = v;
  } else {
    return MrzBand{};
  }

  const float f = 1.0f / std::max(s, 0.001f);
  const auto back = [f](std::uint32_t value, int limit) {
    const std::uint32_t mapped = round_u32(static_cast<float>(value) * f);
    return std::min(mapped, static_cast<std::uint32_t>(limit));
  };
  band.x = back(band.x, image.cols);
  band.y = back(band.y, image.rows);
  band.width = back(band.width, image.cols);
  band.height = back(band.height, image.rows);
  return band;
}

}  // namespace vxr_core::preprocess
