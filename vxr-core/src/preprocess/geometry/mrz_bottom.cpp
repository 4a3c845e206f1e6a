/*
 * Turns a band reported by the caller's locator into the row just past its end, and prints such
 * rows.
 */
#include "preprocess/geometry/mrz_bottom.h"

namespace vxr_core::preprocess {

std::optional<uint32_t> find_mrz_bottom(const cv::Mat& image, bool is_passport, const MrzBandLocator& locate) {
  if (!is_passport || !locate) return std::nullopt;
  const std::optional<MrzBandRows> band = locate(image, 0.035f);
  if (!band || !band->at_bottom) return std::nullopt;
  // Added in 64 bits because y + height can pass UINT32_MAX; the sum is then capped there instead
  // of wrapping.
  const uint64_t bottom = static_cast<uint64_t>(band->y) + band->height;
  return static_cast<uint32_t>(std::min<uint64_t>(bottom, UINT32_MAX));
}

std::string format_optional_row(const std::optional<uint32_t>& row) {
  if (!row) return "None";
  return "Some(" + std::to_string(*row) + ")";
}

}  // namespace vxr_core::preprocess
