#include "engine/ppocr/postprocess.h"

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>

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
  for (const ComponentStats& s : stats) {
    const std::uint32_t w = s.max_x - s.min_x + 1;
    const std::uint32_t h = s.max_y - s.min_y + 1;
    if (w < 3 || h < 3 || s.count < 8) continue;
    if (!(s.score_sum / static_cast<float>(s.count) >= MIN_MEAN_SCORE)) continue;
    float d = static_cast<float>(w * h) * 1.6f / (static_cast<float>(w + h) * 2.0f);
    d = std::max(d, 2.0f);
    TextBox b;
    b.x0 = saturate_u32(std::max(static_cast<float>(s.min_x) - d, 0.0f) * sx);
    b.y0 = saturate_u32(std::max(static_cast<float>(s.min_y) - d, 0.0f) * sy);
    b.x1 = std::min(saturate_u32(std::min(static_cast<float>(s.max_x) + d, static_cast<float>(nw - 1)) * sx), W - 1);
    b.y1 = std::min(saturate_u32(std::min(static_cast<float>(s.max_y) + d, static_cast<float>(nh - 1)) * sy), H - 1);
    boxes.push_back(b);
  }
  return boxes;
}

std::string ctc_greedy_decode(std::span<const float> scores, std::size_t T, std::size_t C,
                              const std::vector<std::string>& dict) {
  std::string text;
  if (C == 0 || scores.size() / C < T) return text;
  constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
  std::size_t prev = NONE;
  for (std::size_t t = 0; t < T; ++t) {
    const float* step = scores.data() + t * C;
    std::size_t best = 0;
    float top = std::numeric_limits<float>::lowest();
    for (std::size_t c = 0; c < C; ++c) {
      if (step[c] > top) {
        top = step[c];
        best = c;
      }
    }
    if (best != prev && best != 0) {
      if (best == C - 1) {
        text += ' ';
      } else if (best - 1 < dict.size()) {
        text += dict[best - 1];
      }
    }
    prev = best;
  }
  return text;
}

std::vector<std::string> keep_nonempty_texts(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& s) { return s.empty(); });
  return texts;
}

}  // namespace vxr_core::engine::ppocr
