#include "preprocess/residual.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "preprocess/debug_env.h"
#include "preprocess/doc_features/mrz.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

namespace {

// Both sides must reach this many pixels for the step to run.
constexpr uint32_t MIN_SIDE = 100;
// Guard without a face: the middle of the image between these shares of each side.
constexpr float GUARD_LOW = 0.15f;
constexpr float GUARD_HIGH = 0.85f;
// Guard around a face: this share of its size on each side.
constexpr float FACE_GUARD_MARGIN = 0.3f;
// Width of the frame whose luma median is the background: min(W, H) / FRAME_DIVISOR, at least
// MIN_FRAME pixels.
constexpr uint32_t FRAME_DIVISOR = 50;
constexpr uint32_t MIN_FRAME = 2;
// Centre and frame closer than this in luma: nothing to trim.
constexpr int MIN_CONTRAST = 16;
// Deepest trim of one edge, as a share of its side.
constexpr float SCAN_LIMIT = 0.18f;
// A scan line with at least this share of content stops the trim of its edge.
constexpr float CONTENT_SHARE = 0.45f;
// Corner squares of side min(w, h) / CORNER_DIVISOR, at least MIN_CORNER pixels.
constexpr uint32_t CORNER_DIVISOR = 10;
constexpr uint32_t MIN_CORNER = 6;
// Matte tolerance: this share of the distance between the centre and the corner colours.
constexpr float MATTE_DISTANCE_FACTOR = 0.45f;
// A larger matte share is taken for the document itself and counts as none.
constexpr float MATTE_SHARE_CAP = 0.45f;
// Trim and matte together must remove at least this share of the picture.
constexpr float APPLY_THRESHOLD = 0.2f;
// Thinnest band taken for the zone that the trims keep out of, as the mrz step takes it.
constexpr float ZONE_MIN_THICKNESS = 0.035f;

// Median through a histogram: the same element sorting would pick.
struct Histogram {
  std::array<uint64_t, 256> bins{};
  uint64_t total = 0;
  void add(uint8_t v) {
    ++bins[v];
    ++total;
  }
  uint8_t median() const {
    if (total == 0) return 0;
    const uint64_t pos = total / 2;
    uint64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
      cum += bins[v];
      if (cum > pos) return static_cast<uint8_t>(v);
    }
    return 255;
  }
};

// Number of rows (or columns) trimmed from one edge: the first line whose content share reaches
// 0.45 stops the scan. `line_count(k)` answers the content count of line k from that edge.
template <class F>
uint32_t scan_edge(uint32_t limit, uint32_t length, F&& line_count) {
  const float denom = static_cast<float>(std::max<uint32_t>(length, 1));
  for (uint32_t k = 0; k < limit; ++k) {
    if (static_cast<float>(line_count(k)) / denom >= CONTENT_SHARE) return k;
  }
  return limit;
}

// Centre luma: the median over columns W/5 up to 4W/5 and rows H/5 up to 4H/5, ends included.
int centre_luma(const cv::Mat& luma) {
  const uint32_t W = static_cast<uint32_t>(luma.cols);
  const uint32_t H = static_cast<uint32_t>(luma.rows);
  Histogram centre;
  for (uint32_t y = H / 5; y <= std::min(4 * H / 5, H - 1); ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(static_cast<int>(y));
    for (uint32_t x = W / 5; x <= std::min(4 * W / 5, W - 1); ++x) centre.add(row[x]);
  }
  return centre.median();
}

// Frame luma: the median over the frame of width max(min(W, H) / 50, 2).
int frame_luma(const cv::Mat& luma) {
  const uint32_t W = static_cast<uint32_t>(luma.cols);
  const uint32_t H = static_cast<uint32_t>(luma.rows);
  const uint32_t s = std::max<uint32_t>(std::min(W, H) / FRAME_DIVISOR, MIN_FRAME);
  Histogram frame;
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* row = luma.ptr<uint8_t>(static_cast<int>(y));
    const bool full = y < s || y + s >= H;
    for (uint32_t x = 0; x < W; ++x) {
      if (full || x < s || x + s >= W)
        frame.add(row[x]);
      else if (x == s)
        x = W - s - 1;  // skip the inside of the row
    }
  }
  return frame.median();
}

struct EdgeTrims {
  uint32_t top = 0, bottom = 0, left = 0, right = 0;
};

// The edge scans: from each edge, lines of little content (on the centre's side of the luma
// threshold between centre `c` and frame `b`) are trimmed, at most SCAN_LIMIT of the side and
// never into the guard.
EdgeTrims scan_edges(const cv::Mat& luma, const GuardBox& g, int c, int b) {
  const uint32_t W = static_cast<uint32_t>(luma.cols);
  const uint32_t H = static_cast<uint32_t>(luma.rows);
  const float t = static_cast<float>(c + b) * 0.5f;
  const bool bright_content = c > b;
  const auto is_content = [t, bright_content](uint8_t v) {
    return bright_content ? static_cast<float>(v) > t : static_cast<float>(v) < t;
  };
  const auto row_count = [&](uint32_t y) {
    const uint8_t* row = luma.ptr<uint8_t>(static_cast<int>(y));
    uint32_t n = 0;
    for (uint32_t x = 0; x < W; ++x) n += is_content(row[x]) ? 1 : 0;
    return n;
  };
  const auto col_count = [&](uint32_t x) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < H; ++y)
      n += is_content(luma.at<uint8_t>(static_cast<int>(y), static_cast<int>(x))) ? 1 : 0;
    return n;
  };
  const uint32_t rmax = sat_u32(static_cast<float>(H) * SCAN_LIMIT);
  const uint32_t cmax = sat_u32(static_cast<float>(W) * SCAN_LIMIT);
  const auto room = [](uint32_t end, uint32_t g1) { return end > g1 ? end - g1 : 0u; };
  const uint32_t top_lim = std::min(g.y0, rmax);
  const uint32_t bottom_lim = std::min(room(H - 1, g.y1), rmax);
  const uint32_t left_lim = std::min(g.x0, cmax);
  const uint32_t right_lim = std::min(room(W - 1, g.x1), cmax);
  EdgeTrims trims;
  trims.top = scan_edge(top_lim, W, [&](uint32_t k) { return row_count(k); });
  trims.bottom = scan_edge(bottom_lim, W, [&](uint32_t k) { return row_count(H - 1 - k); });
  trims.left = scan_edge(left_lim, H, [&](uint32_t k) { return col_count(k); });
  trims.right = scan_edge(right_lim, H, [&](uint32_t k) { return col_count(W - 1 - k); });
  return trims;
}

// A zone printed on a white strip reads as background row by row (its glyphs cover less than
// the content share): no edge is trimmed into the zone's band and a margin around it.
EdgeTrims keep_zone(const cv::Mat& image, EdgeTrims trims) {
  if (trims.top == 0 && trims.bottom == 0 && trims.left == 0 && trims.right == 0) return trims;
  const MrzBand band = locate_mrz_band(image, ZONE_MIN_THICKNESS);
  if (!band.found()) return trims;
  const uint32_t W = static_cast<uint32_t>(image.cols);
  const uint32_t H = static_cast<uint32_t>(image.rows);
  const uint32_t margin = std::min(band.width, band.height) / 4;
  const uint32_t y0 = band.y > margin ? band.y - margin : 0;
  const uint32_t y1 = std::min(H, band.y + band.height + margin);
  const uint32_t x0 = band.x > margin ? band.x - margin : 0;
  const uint32_t x1 = std::min(W, band.x + band.width + margin);
  trims.top = std::min(trims.top, y0);
  trims.bottom = std::min(trims.bottom, H - y1);
  trims.left = std::min(trims.left, x0);
  trims.right = std::min(trims.right, W - x1);
  return trims;
}

struct MatteColour {
  std::array<uint8_t, 3> corner{};
  float tolerance = 0;
};

// The corner colour (per-channel median of the four corner squares) and the matte tolerance
// (MATTE_DISTANCE_FACTOR of its distance to the centre colour) of the trimmed RGB image.
MatteColour matte_colour(const cv::Mat& trimmed) {
  const uint32_t w = static_cast<uint32_t>(trimmed.cols);
  const uint32_t h = static_cast<uint32_t>(trimmed.rows);
  const uint32_t q = std::max<uint32_t>(std::min(w, h) / CORNER_DIVISOR, MIN_CORNER);
  std::array<Histogram, 3> corner_h;
  std::array<Histogram, 3> centre_h;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = trimmed.ptr<uint8_t>(static_cast<int>(y));
    const bool corner_row = y < q || y + q >= h;
    const bool centre_row = y > h / 4 && y < 3 * h / 4;
    if (!corner_row && !centre_row) continue;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + 3 * x;
      if (corner_row && (x < q || x + q >= w)) {
        for (int k = 0; k < 3; ++k) corner_h[k].add(px[k]);
      }
      if (centre_row && x > w / 4 && x < 3 * w / 4) {
        for (int k = 0; k < 3; ++k) centre_h[k].add(px[k]);
      }
    }
  }
  MatteColour out;
  out.corner = {corner_h[0].median(), corner_h[1].median(), corner_h[2].median()};
  const std::array<uint8_t, 3> centre_c{centre_h[0].median(), centre_h[1].median(), centre_h[2].median()};
  float d2 = 0.0f;
  for (int k = 0; k < 3; ++k) {
    const float d = static_cast<float>(centre_c[k]) - static_cast<float>(out.corner[k]);
    d2 += d * d;
  }
  out.tolerance = MATTE_DISTANCE_FACTOR * std::sqrt(d2);
  return out;
}

// The decision line, when VXR_DEBUG_STEPS is set.
void trace_decision(const ResidualDecision& d) {
  if (!debug_var_set("VXR_DEBUG_STEPS")) return;
  log_debug("  STEP resid trim=%.1f%% matte=%.1f%% total=%.1f%% -> %s", static_cast<double>(d.trim * 100.0f),
            static_cast<double>(d.matte * 100.0f), static_cast<double>(d.total * 100.0f),
            d.apply ? "APPLY" : "SKIP (tight crop)");
}

}  // namespace

uint8_t median_u8(const std::vector<uint8_t>& values) {
  Histogram h;
  for (const uint8_t v : values) h.add(v);
  return h.median();
}

GuardBox guard_box_for(uint32_t W, uint32_t H, const std::optional<FaceRect>& face) {
  GuardBox g;
  if (face) {
    const uint32_t dx = sat_u32(static_cast<float>(face->width) * FACE_GUARD_MARGIN);
    const uint32_t dy = sat_u32(static_cast<float>(face->height) * FACE_GUARD_MARGIN);
    g.x0 = face->x > dx ? face->x - dx : 0;
    g.y0 = face->y > dy ? face->y - dy : 0;
    g.x1 = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(face->x) + face->width + dx, W - 1));
    g.y1 = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(face->y) + face->height + dy, H - 1));
  } else {
    g.x0 = sat_u32(static_cast<float>(W) * GUARD_LOW);
    g.y0 = sat_u32(static_cast<float>(H) * GUARD_LOW);
    g.x1 = sat_u32(static_cast<float>(W) * GUARD_HIGH);
    g.y1 = sat_u32(static_cast<float>(H) * GUARD_HIGH);
  }
  return g;
}

MatteFill fill_matte(const cv::Mat& rgb, const GuardBox& guard, const std::array<uint8_t, 3>& corner, float tolerance) {
  CV_Assert(rgb.type() == CV_8UC3);
  MatteFill out;
  out.painted = rgb.clone();
  const int w = rgb.cols;
  const int h = rgb.rows;
  if (w == 0 || h == 0) return out;
  std::vector<uint8_t> visited(static_cast<size_t>(w) * h, 0);
  std::deque<std::pair<int, int>> queue;
  const auto push = [&](int x, int y) {
    uint8_t& v = visited[static_cast<size_t>(y) * w + x];
    if (v) return;
    v = 1;
    queue.emplace_back(x, y);
  };
  for (int x = 0; x < w; ++x) push(x, 0);
  for (int x = 0; x < w; ++x) push(x, h - 1);
  for (int y = 0; y < h; ++y) push(0, y);
  for (int y = 0; y < h; ++y) push(w - 1, y);
  const float cb = corner[0], cg = corner[1], cr = corner[2];
  while (!queue.empty()) {
    const auto [x, y] = queue.front();
    queue.pop_front();
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    if (ux >= guard.x0 && ux <= guard.x1 && uy >= guard.y0 && uy <= guard.y1) continue;
    uint8_t* px = out.painted.ptr<uint8_t>(y) + 3 * x;
    const float db = px[0] - cb, dg = px[1] - cg, dr = px[2] - cr;
    if (!(std::sqrt(dr * dr + dg * dg + db * db) < tolerance)) continue;
    px[0] = px[1] = px[2] = 255;
    ++out.count;
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < h) push(x, y + 1);
  }
  return out;
}

ResidualDecision residual_decision(float trim, float matte_share) {
  ResidualDecision d;
  d.trim = trim;
  d.matte = matte_share <= MATTE_SHARE_CAP ? matte_share : 0.0f;
  d.total = trim + (1.0f - trim) * d.matte;
  d.apply = d.total >= APPLY_THRESHOLD;
  return d;
}

cv::Mat trim_residual(const cv::Mat& image, const FaceFinder& faces) {
  const uint32_t W = static_cast<uint32_t>(image.cols);
  const uint32_t H = static_cast<uint32_t>(image.rows);
  if (W < MIN_SIDE || H < MIN_SIDE) return image;
  const cv::Mat luma = to_luma8(image);
  GuardBox g = guard_box_for(W, H, find_face(faces, image));

  const int c = centre_luma(luma);
  const int b = frame_luma(luma);
  if (std::abs(c - b) < MIN_CONTRAST) return image;

  const EdgeTrims trims = keep_zone(image, scan_edges(luma, g, c, b));
  const int64_t nw64 = static_cast<int64_t>(W) - trims.left - trims.right;
  const int64_t nh64 = static_cast<int64_t>(H) - trims.top - trims.bottom;
  const uint32_t new_w = static_cast<uint32_t>(std::max<int64_t>(nw64, 0));
  const uint32_t new_h = static_cast<uint32_t>(std::max<int64_t>(nh64, 0));
  if (new_h < H / 2 || new_w < W / 2) return image;

  const cv::Mat trimmed = to_color8(image(cv::Rect(static_cast<int>(trims.left), static_cast<int>(trims.top),
                                                   static_cast<int>(new_w), static_cast<int>(new_h))))
                              .clone();
  const uint32_t w = new_w;
  const uint32_t h = new_h;
  const auto shift = [](uint32_t v, uint32_t by) { return v > by ? v - by : 0u; };
  g.x0 = std::min(shift(g.x0, trims.left), w - 1);
  g.x1 = std::min(shift(g.x1, trims.left), w - 1);
  g.y0 = std::min(shift(g.y0, trims.top), h - 1);
  g.y1 = std::min(shift(g.y1, trims.top), h - 1);

  const MatteColour colour = matte_colour(trimmed);
  MatteFill fill = fill_matte(trimmed, g, colour.corner, colour.tolerance);
  const float area = static_cast<float>(static_cast<uint64_t>(w) * h);
  const float full_area = static_cast<float>(static_cast<uint64_t>(W) * H);
  const float matte_share = static_cast<float>(fill.count) / area;
  const float trim = 1.0f - area / full_area;
  const ResidualDecision d = residual_decision(trim, matte_share);
  trace_decision(d);
  if (!d.apply) return image;
  return matte_share <= MATTE_SHARE_CAP ? fill.painted : trimmed;
}

}  // namespace vxr_core::preprocess
