// Orders of the PP-OCR engine: boxes in reading order, line crops by width, and the batches of
// lines that go through the recogniser together. Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/ppocr/preprocess.h"
#include "engine/ppocr/text_box.h"

namespace vxr_core::engine::ppocr {

// Stable ascending sort by (y0 ÷ 10, x0): bands of 10 rows, left to right within a band. Boxes
// with equal keys keep their order.
void sort_boxes_reading_order(std::vector<TextBox>& boxes);

// The crop numbers 0..n−1 in stable ascending order of their crop's width.
std::vector<std::size_t> sort_crops_by_width(const std::vector<RecCrop>& crops);

// At most this many lines go through the recogniser at once.
inline constexpr std::size_t REC_BATCH_SIZE = 8;

// One recogniser batch: the crop numbers of its lines (k ≤ 8), the widest line's width and the
// k × 3 × 48 × max_width input, each line zero-padded on the right.
struct RecBatch {
  std::vector<std::size_t> lines;
  std::size_t max_width = 0;
  std::vector<float> data;
};

// Cuts the width order into consecutive groups of at most REC_BATCH_SIZE crop numbers.
std::vector<std::vector<std::size_t>> plan_batches(const std::vector<std::size_t>& order);

// Builds the input of one batch from `crops` (every number in `lines` must index `crops`).
RecBatch build_batch(const std::vector<RecCrop>& crops, const std::vector<std::size_t>& lines);

}  // namespace vxr_core::engine::ppocr
