// Saturating conversion of a 32-bit float to an unsigned 32-bit pixel count or coordinate:
// truncation toward zero; negative values and NaN give 0, values above 4294967040 (the largest
// float below 2^32) give 4294967295.
#pragma once

#include <cstdint>

namespace vxr_core::engine::ppocr {

constexpr std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;  // negative, zero or NaN
  if (v > 4294967040.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace vxr_core::engine::ppocr
