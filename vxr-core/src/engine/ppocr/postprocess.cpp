#include "engine/ppocr/postprocess.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <utility>

#include "engine/ppocr/saturate.h"

namespace vxr_core::engine::ppocr {

namespace {

struct ComponentStats {
  std::uint32_t min_x, min_y, max_x, max_y;
  std::uint32_t count;
  float score_sum;
};

constexpr float TEXT_THRESHOLD = 0.3f;
constexpr float MIN_MEAN_SCORE = 0.5f;
// Margin of a box: area ÷ perimeter × UNCLIP_RATIO, at least MIN_MARGIN map pixels.
constexpr float UNCLIP_RATIO = 1.6f;
constexpr float MIN_MARGIN = 2.0f;
// A component is a long line when its axis-aligned box is at least this many times as wide as
// it is high; its minimum-area rectangle is then measured.
constexpr std::uint32_t LONG_LINE_ASPECT = 4;
// The rectangle is used when it is at least this many times as long as it is thick, lies within
// MAX_LINE_TILT_DEG of level, and the axis-aligned box is at least TALL_BOX_FACTOR times as high
// as the rectangle is thick (a tilted line: its axis-aligned crop would hold mostly background and
// pieces of the neighbouring lines).
constexpr float MIN_QUAD_ASPECT = 3.0f;
constexpr float MAX_LINE_TILT_DEG = 30.0f;
constexpr float TALL_BOX_FACTOR = 1.5f;

float margin_of(float w, float h) { return std::max(w * h * UNCLIP_RATIO / ((w + h) * 2.0f), MIN_MARGIN); }

// The corners of the minimum-area rectangle of `points` (map pixels), enlarged by its margin and
// scaled by (sx, sy), when it describes a long thin tilted line whose axis-aligned box is `box_h`
// map pixels high; nothing otherwise.
std::optional<std::array<Corner, 4>> tilted_line_quad(const std::vector<cv::Point>& points, std::uint32_t box_h,
                                                      float sx, float sy) {
  const cv::RotatedRect rect = cv::minAreaRect(points);
  // Points are pixel centres: the pixels reach half a pixel further on every side.
  float along = rect.size.width + 1.0f, across = rect.size.height + 1.0f;
  float angle = rect.angle;
  if (across > along) {
    std::swap(along, across);
    angle += 90.0f;
  }
  while (angle > 90.0f) angle -= 180.0f;
  while (angle <= -90.0f) angle += 180.0f;
  if (along < MIN_QUAD_ASPECT * across || std::abs(angle) > MAX_LINE_TILT_DEG) return std::nullopt;
  if (static_cast<float>(box_h) < TALL_BOX_FACTOR * across) return std::nullopt;
  const float d = margin_of(along, across);
  const cv::RotatedRect grown(rect.center, cv::Size2f(along + 2.0f * d, across + 2.0f * d), angle);
  cv::Point2f p[4];
  grown.points(p);
  // Order along the line: the two leftmost are the left end (upper one first), the others the
  // right end.
  std::sort(p, p + 4, [](const cv::Point2f& a, const cv::Point2f& b) { return a.x < b.x; });
  const auto [tl, bl] = p[0].y <= p[1].y ? std::pair(p[0], p[1]) : std::pair(p[1], p[0]);
  const auto [tr, br] = p[2].y <= p[3].y ? std::pair(p[2], p[3]) : std::pair(p[3], p[2]);
  const auto scaled = [sx, sy](const cv::Point2f& q) { return Corner{q.x * sx, q.y * sy}; };
  return std::array<Corner, 4>{scaled(tl), scaled(tr), scaled(br), scaled(bl)};
}

}  // namespace

std::vector<TextBox> boxes_from_map(std::span<const float> map, std::uint32_t nw, std::uint32_t nh, std::uint32_t W,
                                    std::uint32_t H) {
  std::vector<TextBox> boxes;
  if (nw == 0 || nh == 0 || W == 0 || H == 0) return boxes;
  const std::size_t n = static_cast<std::size_t>(nw) * nh;
  if (map.size() < n) return boxes;

  cv::Mat mask(static_cast<int>(nh), static_cast<int>(nw), CV_8UC1);
  for (std::uint32_t y = 0; y < nh; ++y) {
    std::uint8_t* row = mask.ptr<std::uint8_t>(static_cast<int>(y));
    for (std::uint32_t x = 0; x < nw; ++x)
      row[x] = map[static_cast<std::size_t>(y) * nw + x] > TEXT_THRESHOLD ? 255 : 0;
  }
  cv::Mat labels;
  const int label_count = cv::connectedComponents(mask, labels, 8, CV_32S);

  // Statistics in raster order; a component's slot is made at its first pixel, so the slots
  // (and the boxes) follow the raster order of first pixels whatever the labeller numbered.
  std::vector<int> slot_of(static_cast<std::size_t>(std::max(label_count, 1)), -1);
  std::vector<ComponentStats> stats;
  for (std::uint32_t y = 0; y < nh; ++y) {
    const int* lrow = labels.ptr<int>(static_cast<int>(y));
    for (std::uint32_t x = 0; x < nw; ++x) {
      const int label = lrow[x];
      if (label == 0) continue;
      const float p = map[static_cast<std::size_t>(y) * nw + x];
      int& slot = slot_of[static_cast<std::size_t>(label)];
      if (slot < 0) {
        slot = static_cast<int>(stats.size());
        stats.push_back({x, y, x, y, 1, p});
        continue;
      }
      ComponentStats& s = stats[static_cast<std::size_t>(slot)];
      s.min_x = std::min(s.min_x, x);
      s.min_y = std::min(s.min_y, y);
      s.max_x = std::max(s.max_x, x);
      s.max_y = std::max(s.max_y, y);
      s.count += 1;
      s.score_sum += p;
    }
  }

  const float sx = static_cast<float>(W) / static_cast<float>(nw);
  const float sy = static_cast<float>(H) / static_cast<float>(nh);
  // The pixels of the long components, whose minimum-area rectangle is measured.
  std::vector<std::vector<cv::Point>> long_pixels(stats.size());
  std::vector<int> long_slot(stats.size(), -1);
  bool any_long = false;
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const ComponentStats& st = stats[i];
    const std::uint32_t w = st.max_x - st.min_x + 1, h = st.max_y - st.min_y + 1;
    if (h >= 3 && w >= LONG_LINE_ASPECT * h) {
      long_slot[i] = 1;
      any_long = true;
    }
  }
  if (any_long) {
    for (std::uint32_t y = 0; y < nh; ++y) {
      const int* lrow = labels.ptr<int>(static_cast<int>(y));
      for (std::uint32_t x = 0; x < nw; ++x) {
        const int label = lrow[x];
        if (label == 0) continue;
        const int slot = slot_of[static_cast<std::size_t>(label)];
        if (long_slot[static_cast<std::size_t>(slot)] > 0)
          long_pixels[static_cast<std::size_t>(slot)].emplace_back(static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  for (std::size_t i = 0; i < stats.size(); ++i) {
    const ComponentStats& s = stats[i];
    const std::uint32_t w = s.max_x - s.min_x + 1;
    const std::uint32_t h = s.max_y - s.min_y + 1;
    if (w < 3 || h < 3 || s.count < 8) continue;
    if (!(s.score_sum / static_cast<float>(s.count) >= MIN_MEAN_SCORE)) continue;
    const float d = margin_of(static_cast<float>(w), static_cast<float>(h));
    TextBox b;
    b.x0 = saturate_u32(std::max(static_cast<float>(s.min_x) - d, 0.0f) * sx);
    b.y0 = saturate_u32(std::max(static_cast<float>(s.min_y) - d, 0.0f) * sy);
    b.x1 = std::min(saturate_u32(std::min(static_cast<float>(s.max_x) + d, static_cast<float>(nw - 1)) * sx), W - 1);
    b.y1 = std::min(saturate_u32(std::min(static_cast<float>(s.max_y) + d, static_cast<float>(nh - 1)) * sy), H - 1);
    if (!long_pixels[i].empty()) b.quad = tilted_line_quad(long_pixels[i], h, sx, sy);
    boxes.push_back(b);
  }
  return boxes;
}

namespace {

// The first greatest class of one step of C scores (0, the blank, when none is greater than the
// lowest float: all -inf, NaN or lowest).
std::size_t best_class(const float* step, std::size_t C) {
  std::size_t best = 0;
  float top = std::numeric_limits<float>::lowest();
  for (std::size_t c = 0; c < C; ++c) {
    if (step[c] > top) {
      top = step[c];
      best = c;
    }
  }
  return best;
}

// The text of a path of classes: repeats collapse, the blank gives nothing, class C − 1 a space.
// `steps`, when given, receives for each byte of the text the step its character starts at.
std::string collapse_path(const std::vector<std::size_t>& path, std::size_t C, const std::vector<std::string>& dict,
                          std::vector<std::size_t>* steps = nullptr) {
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::string text;
  std::size_t prev = NONE;
  for (std::size_t t = 0; t < path.size(); ++t) {
    const std::size_t best = path[t];
    if (best != prev && best != 0) {
      if (best == C - 1) {
        text += ' ';
      } else if (best - 1 < dict.size()) {
        text += dict[best - 1];
      }
      if (steps) steps->resize(text.size(), t);
    }
    prev = best;
  }
  return text;
}

std::vector<std::size_t> greedy_path(std::span<const float> scores, std::size_t T, std::size_t C) {
  std::vector<std::size_t> path(T);
  for (std::size_t t = 0; t < T; ++t) path[t] = best_class(scores.data() + t * C, C);
  return path;
}

bool is_zone_class(std::size_t c, std::size_t C, const std::vector<std::string>& dict) {
  if (c == 0 || c >= C - 1 || c - 1 >= dict.size()) return false;
  const std::string& entry = dict[c - 1];
  if (entry.size() != 1) return false;
  const char ch = entry[0];
  return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '<';
}

bool is_filler_class(std::size_t c, std::size_t C, const std::vector<std::string>& dict) {
  return c != 0 && c < C - 1 && c - 1 < dict.size() && dict[c - 1] == "<";
}

// The class ranked second at one step, with its score.
std::pair<std::size_t, float> runner_up(const float* step, std::size_t C, std::size_t best) {
  std::size_t second = 0;
  float top = std::numeric_limits<float>::lowest();
  bool any = false;
  for (std::size_t c = 0; c < C; ++c) {
    if (c == best) continue;
    if (!any || step[c] > top) {
      top = step[c];
      second = c;
      any = true;
    }
  }
  return {second, top};
}

}  // namespace

std::string ctc_greedy_decode(std::span<const float> scores, std::size_t T, std::size_t C,
                              const std::vector<std::string>& dict) {
  if (C == 0 || scores.size() / C < T) return {};
  return collapse_path(greedy_path(scores, T, C), C, dict);
}

ZoneReading ctc_zone_read(std::span<const float> scores, std::size_t T, std::size_t C,
                          const std::vector<std::string>& dict) {
  ZoneReading reading;
  if (C == 0 || scores.size() / C < T) return reading;
  std::vector<std::size_t> path = greedy_path(scores, T, C);
  reading.text = collapse_path(path, C, dict, &reading.steps);
  if (reading.text.find('<') == std::string::npos) return reading;
  // Each run of blank steps between two characters: its runner-ups that would add a character.
  std::size_t t = 0;
  while (t < T && path[t] == 0) ++t;  // nothing before the first character
  while (t < T) {
    if (path[t] != 0) {
      ++t;
      continue;
    }
    const std::size_t left = path[t - 1];
    std::size_t end = t;
    while (end < T && path[end] == 0) ++end;
    if (end == T) break;  // nothing after the last character
    const std::size_t right = path[end];
    if (!(is_filler_class(left, C, dict) && is_filler_class(right, C, dict))) {
      for (std::size_t s = t; s < end; ++s) {
        const auto [c, p] = runner_up(scores.data() + s * C, C, 0);
        if (p >= ZONE_RUNNER_UP_MIN && c != left && c != right && is_zone_class(c, C, dict)) path[s] = c;
      }
    }
    t = end;
  }
  reading.steps.clear();
  reading.text = collapse_path(path, C, dict, &reading.steps);
  return reading;
}

std::string ctc_zone_decode(std::span<const float> scores, std::size_t T, std::size_t C,
                            const std::vector<std::string>& dict) {
  return ctc_zone_read(scores, T, C, dict).text;
}

std::vector<std::string> keep_nonempty_texts(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& s) { return s.empty(); });
  return texts;
}

}  // namespace vxr_core::engine::ppocr
