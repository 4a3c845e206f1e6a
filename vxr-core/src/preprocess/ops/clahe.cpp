/*
 * Raises local contrast in a colour image by remapping its luma and rebuilding the colours around
 * it. The luma is cut into a grid of tiles, each tile gets a lookup table from its clipped
 * histogram, and each pixel blends the tables of neighbouring tiles. The tables must be complete
 * before blending starts, because one row can read two rows of tiles. If the grid has more tiles
 * per axis than the image has columns or rows, the luma stays as it is, but the colour rebuild
 * still runs.
 */
#include "preprocess/ops/clahe.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// Blend position of one pixel along an axis: the two tiles and the weight of the second.
struct Blend {
  int t0;
  int t1;
  double a;
};

// A table counts fully at its tile's centre, so f is the distance from the first centre in tiles:
// with tile = 100 and n = 4, i = 175 gives f = 1.25, hence tiles 1 and 2 with weight 0.25 on the
// second. Before the first centre a is 0; from the last centre on, t0 and t1 are the same tile.
std::vector<Blend> blend_axis(int size, int tile, int n) {
  std::vector<Blend> out(size);
  const double half = static_cast<double>(tile) / 2.0;
  for (int i = 0; i < size; ++i) {
    const double f = (static_cast<double>(i) - half) / static_cast<double>(tile);
    const int t0 = static_cast<int>(std::clamp(std::floor(f), 0.0, static_cast<double>(n - 1)));
    const int t1 = std::min(t0 + 1, n - 1);
    const double a = std::clamp(f - t0, 0.0, 1.0);
    out[i] = {t0, t1, a};
  }
  return out;
}

// The mapping table of one tile's luma values.
void tile_table(const cv::Mat& luma, cv::Rect r, double clip, uint8_t* table) {
  std::array<uint32_t, 256> hist{};
  for (int y = r.y; y < r.y + r.height; ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(y);
    for (int x = r.x; x < r.x + r.width; ++x) ++hist[row[x]];
  }
  const uint64_t area = static_cast<uint64_t>(r.width) * static_cast<uint64_t>(r.height);
  // The limit is clip times the mean bin count: a 64 × 64 tile with clip 2 has 16 pixels per bin
  // on average and a limit of 32. Rounding up keeps it at least 1 for a positive clip.
  const double lim_d = std::ceil(clip * static_cast<double>(area) / 256.0);
  const uint32_t limit = sat_u32(lim_d);
  uint64_t excess = 0;
  for (uint32_t& b : hist) {
    if (b > limit) {
      excess += b - limit;
      b = limit;
    }
  }
  // Clipped counts are handed back so that the total stays equal to area: an excess of 600 gives 2
  // to each bin and 1 more to bins 0 to 87. This happens once, so a bin may end above the limit.
  const uint64_t each = excess / 256;
  const uint64_t extra = excess % 256;
  std::array<uint64_t, 256> cdf{};
  uint64_t cum = 0;
  uint64_t cdf_min = 0;
  bool have_min = false;
  for (int v = 0; v < 256; ++v) {
    cum += hist[v] + each + (static_cast<uint64_t>(v) < extra ? 1 : 0);
    cdf[v] = cum;
    if (!have_min && cum != 0) {
      cdf_min = cum;
      have_min = true;
    }
  }
  // If a tile holds a single level and nothing was clipped, cdf_min equals area; the floor of 1
  // avoids dividing by zero.
  const double denom =
      static_cast<double>(std::max<int64_t>(static_cast<int64_t>(area) - static_cast<int64_t>(cdf_min), 1));
  for (int v = 0; v < 256; ++v) {
    const double num = static_cast<double>(cdf[v]) - static_cast<double>(cdf_min);
    table[v] = round_u8(num / denom * 255.0);
  }
}

}  // namespace

cv::Mat equalize_luma(const cv::Mat& image, double clip, uint64_t tiles) {
  if (image.empty()) return image;
  const cv::Mat src = to_color8(image);
  const int w = src.cols;
  const int h = src.rows;
  const cv::Mat luma = luma_plane(src);
  cv::Mat mapped = luma;

  const uint64_t n64 = std::max<uint64_t>(tiles, 1);
  // Guarantees tw and th of at least 1, so no tile is empty and blend_axis has a non-zero divisor.
  if (n64 <= static_cast<uint64_t>(w) && n64 <= static_cast<uint64_t>(h)) {
    const int n = static_cast<int>(n64);
    const int tw = w / n;
    const int th = h / n;
    std::vector<uint8_t> tables(static_cast<size_t>(n) * n * 256);
    cv::parallel_for_(cv::Range(0, n * n), [&](const cv::Range& range) {
      for (int t = range.start; t < range.end; ++t) {
        const int ty = t / n;
        const int tx = t % n;
        const int x0 = tx * tw;
        const int y0 = ty * th;
        // The last column and row of tiles absorb the remainder: w = 103 with n = 4 gives widths
        // 25, 25, 25 and 28.
        const int x1 = tx == n - 1 ? w : x0 + tw;
        const int y1 = ty == n - 1 ? h : y0 + th;
        tile_table(luma, cv::Rect(x0, y0, x1 - x0, y1 - y0), clip, &tables[static_cast<size_t>(t) * 256]);
      }
    });
    const std::vector<Blend> bx = blend_axis(w, tw, n);
    const std::vector<Blend> by = blend_axis(h, th, n);
    mapped = cv::Mat(h, w, CV_8UC1);
    cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
      for (int y = range.start; y < range.end; ++y) {
        const Blend& b = by[y];
        const uint8_t* in = luma.ptr<uint8_t>(y);
        uint8_t* out = mapped.ptr<uint8_t>(y);
        const uint8_t* row0 = &tables[static_cast<size_t>(b.t0) * n * 256];
        const uint8_t* row1 = &tables[static_cast<size_t>(b.t1) * n * 256];
        for (int x = 0; x < w; ++x) {
          const Blend& a = bx[x];
          const int v = in[x];
          const double t00 = row0[a.t0 * 256 + v], t01 = row0[a.t1 * 256 + v];
          const double t10 = row1[a.t0 * 256 + v], t11 = row1[a.t1 * 256 + v];
          const double top = (1.0 - a.a) * t00 + a.a * t01;
          const double bottom = (1.0 - a.a) * t10 + a.a * t11;
          out[x] = round_u8((1.0 - b.a) * top + b.a * bottom);
        }
      }
    });
  }

  cv::Mat dst(src.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& range) {
    for (int y = range.start; y < range.end; ++y) {
      const uint8_t* p = src.ptr<uint8_t>(y);
      const uint8_t* ny = mapped.ptr<uint8_t>(y);
      uint8_t* o = dst.ptr<uint8_t>(y);
      for (int x = 0; x < w; ++x) {
        const float r = p[3 * x + 2], g = p[3 * x + 1], b = p[3 * x];
        // Colour differences come from the source pixel, and only the luma is replaced. Each set
        // of weights sums to zero, so a grey pixel has practically no cb or cr and stays grey.
        const float cb = -0.169f * r - 0.331f * g + 0.5f * b;
        const float cr = 0.5f * r - 0.419f * g - 0.081f * b;
        const float yv = ny[x];
        o[3 * x + 2] = round_u8(yv + 1.402f * cr);
        o[3 * x + 1] = round_u8(yv - 0.344f * cb - 0.714f * cr);
        o[3 * x] = round_u8(yv + 1.772f * cb);
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
