/*
 * Looks for a red stripe by counting red pixels per row and per column of a reduced copy. Rows and
 * columns with enough red become hits for the side whose edge band they lie in. The decision step
 * then accepts the strongest side only if it fills enough of its band and clearly outweighs the
 * other sides. It needs nothing but the counts and band depths, so it can be run without an image.
 */
#include "preprocess/doc_features/red_bar.h"

#include <algorithm>
#include <vector>

#include "preprocess/debug_env.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"
#include "preprocess/records.h"

namespace vxr_core::preprocess {

std::optional<float> red_bar_decision(const RedBarHits& h) {
  // Strongest side: most hits, a tie going to the later side in the order Top, Bottom, Left, Right.
  int strongest = 0;
  for (int i = 1; i < 4; ++i) {
    // A tie only affects which band depth is used: two equal non-zero sides always fail the 1.8
    // test below.
    if (h.hits[i] >= h.hits[strongest]) strongest = i;
  }
  const bool rows = strongest == static_cast<int>(Side::Top) || strongest == static_cast<int>(Side::Bottom);
  const std::uint32_t depth = rows ? h.row_band : h.col_band;
  // Both ratios divide by this depth, so zero must leave here.
  if (depth == 0) return std::nullopt;
  std::uint32_t second = 0;
  for (int i = 0; i < 4; ++i) {
    if (i != strongest) second = std::max(second, h.hits[i]);
  }
  const float ratio = static_cast<float>(h.hits[strongest]) / static_cast<float>(depth);
  const float second_ratio = static_cast<float>(second) / static_cast<float>(depth);
  // With depth 54 and 30 hits the ratio is about 0.56. A runner-up of 15 hits gives 1.8 × 0.28 =
  // 0.50 and passes; one of 17 gives 0.57 and rejects the bar.
  if (ratio >= 0.3f && 1.8f * second_ratio <= ratio) return ratio;
  return std::nullopt;
}

std::optional<float> detect_red_bar(const cv::Mat& image) {
  if (image.empty() || image.cols < 200 || image.rows < 200) return std::nullopt;
  // The scale is not requested because the result is a ratio and nothing is mapped back to input
  // pixels.
  const cv::Mat rgb = to_color8(reduced_copy(image, 400.0f, nullptr));
  const int W2 = rgb.cols;
  const int H2 = rgb.rows;

  std::vector<std::uint32_t> row_counts(static_cast<std::size_t>(H2), 0);
  std::vector<std::uint32_t> col_counts(static_cast<std::size_t>(W2), 0);
  std::uint64_t total = 0;
  for (int y = 0; y < H2; ++y) {
    const cv::Vec3b* row = rgb.ptr<cv::Vec3b>(y);
    for (int x = 0; x < W2; ++x) {
      const int b = row[x][0];
      const int g = row[x][1];
      const int r = row[x][2];
      // Red must be bright enough and lead both other channels: (100, 70, 75) as r, g, b just
      // passes, while g = 150 fails even at r = 255.
      if (r >= 100 && r - g >= 30 && r - b >= 25 && g <= 149 && b <= 149) {
        ++row_counts[static_cast<std::size_t>(y)];
        ++col_counts[static_cast<std::size_t>(x)];
        ++total;
      }
    }
  }

  const std::uint32_t row_hit = sat_u32(0.1 * W2);
  const std::uint32_t col_hit = sat_u32(0.1 * H2);
  RedBarHits h;
  h.row_band = sat_u32(0.18 * H2);
  h.col_band = sat_u32(0.18 * W2);
  for (int y = 0; y < H2; ++y) {
    if (row_counts[static_cast<std::size_t>(y)] < row_hit) continue;
    if (static_cast<std::uint32_t>(y) < h.row_band) ++h.hits[static_cast<int>(Side::Top)];
    // The band is at most 18 % of the height, so the unsigned subtraction cannot wrap and no row
    // counts for both sides; for H2 = 300 the bands are rows 0–53 and 246–299.
    if (static_cast<std::uint32_t>(y) >= static_cast<std::uint32_t>(H2) - h.row_band)
      ++h.hits[static_cast<int>(Side::Bottom)];
  }
  for (int x = 0; x < W2; ++x) {
    if (col_counts[static_cast<std::size_t>(x)] < col_hit) continue;
    if (static_cast<std::uint32_t>(x) < h.col_band) ++h.hits[static_cast<int>(Side::Left)];
    if (static_cast<std::uint32_t>(x) >= static_cast<std::uint32_t>(W2) - h.col_band)
      ++h.hits[static_cast<int>(Side::Right)];
  }

  if (debug_var_set("VXR_DEBUG_RED")) {
    const std::uint32_t max_row = row_counts.empty() ? 0 : *std::max_element(row_counts.begin(), row_counts.end());
    const std::uint32_t max_col = col_counts.empty() ? 0 : *std::max_element(col_counts.begin(), col_counts.end());
    log_debug("  RED total=%llu max_row=%u/%d max_col=%u/%d hits T/B/L/R=%u/%u/%u/%u",
              static_cast<unsigned long long>(total), max_row, W2, max_col, H2, h.hits[0], h.hits[1], h.hits[2],
              h.hits[3]);
  }
  return red_bar_decision(h);
}

}  // namespace vxr_core::preprocess
