/*
 * Arranges boxes for reading and groups line crops into recogniser inputs. Crops are ranked by
 * width, the ranking is cut into groups, and each group becomes one tensor as wide as its widest
 * crop. Similar widths thus share a batch, which keeps padding small.
 */
#include "engine/ppocr/ordering.h"

#include <algorithm>
#include <numeric>

namespace vxr_core::engine::ppocr {

void sort_boxes_reading_order(std::vector<TextBox>& boxes) {
  std::stable_sort(boxes.begin(), boxes.end(), [](const TextBox& a, const TextBox& b) {
    // Rows 12 and 19 share band 1, while 19 and 20 fall into different bands.
    const std::uint32_t ba = a.y0 / 10, bb = b.y0 / 10;
    if (ba != bb) return ba < bb;
    return a.x0 < b.x0;
  });
}

std::vector<std::size_t> sort_crops_by_width(const std::vector<RecCrop>& crops) {
  std::vector<std::size_t> order(crops.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return crops[a].width < crops[b].width; });
  return order;
}

std::vector<std::vector<std::size_t>> plan_batches(const std::vector<std::size_t>& order) {
  std::vector<std::vector<std::size_t>> batches;
  for (std::size_t i = 0; i < order.size(); i += REC_BATCH_SIZE) {
    const std::size_t end = std::min(order.size(), i + REC_BATCH_SIZE);
    batches.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                         order.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

RecBatch build_batch(const std::vector<RecCrop>& crops, const std::vector<std::size_t>& lines) {
  RecBatch batch;
  batch.lines = lines;
  // The checked access here throws on a bad crop number, so the plain indexing below needs no
  // test.
  for (std::size_t i : lines) batch.max_width = std::max(batch.max_width, crops.at(i).width);
  const std::size_t W = batch.max_width;
  batch.data.assign(lines.size() * 3 * REC_HEIGHT * W, 0.0f);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const RecCrop& c = crops[lines[j]];
    for (std::size_t row = 0; row < 3 * REC_HEIGHT; ++row) {  // plane p, row y = row
      const float* src = c.data.data() + row * c.width;
      // With W = 100, row 2 of the second line starts at (1 × 144 + 2) × 100 = 14600.
      float* dst = batch.data.data() + (j * 3 * REC_HEIGHT + row) * W;
      std::copy(src, src + c.width, dst);
    }
  }
  return batch;
}

}  // namespace vxr_core::engine::ppocr
