// A text box found by the detector, in source-image pixels, both corners inclusive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vxr_core::engine::ppocr {

// A point in source-image pixels.
struct Corner {
  float x = 0;
  float y = 0;
  bool operator==(const Corner&) const = default;
};

struct TextBox {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  // For a long, thin, tilted line whose axis-aligned box is much taller than the line: the
  // corners of its minimum-area rectangle (enlarged like the box), in the order top-left,
  // top-right, bottom-right, bottom-left along the line. The line is cut along them and turned
  // level before recognition. Absent for every other box.
  std::optional<std::array<Corner, 4>> quad;
  bool operator==(const TextBox&) const = default;
};

}  // namespace vxr_core::engine::ppocr
