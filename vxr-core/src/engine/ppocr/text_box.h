// A text box found by the detector, in source-image pixels, both corners inclusive.
#pragma once

#include <cstdint>

namespace vxr_core::engine::ppocr {

struct TextBox {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  bool operator==(const TextBox&) const = default;
};

}  // namespace vxr_core::engine::ppocr
