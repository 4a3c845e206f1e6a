// Numeric rules shared by the preprocessing steps: rounding halves away from zero and
// saturating conversions from floating point to unsigned integers (negative values and NaN give
// 0, values past the type's range give its maximum).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vxr_core::preprocess {

// Rounds to the nearest integer, halves away from zero (2.5 → 3, −2.5 → −3).
inline double round_half_away(double v) { return std::round(v); }
inline float round_half_away(float v) { return std::round(v); }

// Saturating conversion to an unsigned integer type, truncating toward zero.
template <class U>
U saturate_unsigned(double v) {
  static_assert(std::is_unsigned_v<U>);
  if (!(v > 0.0)) return 0;  // negative, zero and NaN
  if (v >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
  return static_cast<U>(v);
}

inline std::uint32_t sat_u32(double v) { return saturate_unsigned<std::uint32_t>(v); }
inline std::uint8_t sat_u8(double v) { return saturate_unsigned<std::uint8_t>(v); }

// Saturating conversion to int32_t, truncating toward zero (NaN gives 0).
inline std::int32_t sat_i32(double v) {
  if (v != v) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// round_half_away then saturate: the usual "round, held to 0 … max" of the steps.
inline std::uint32_t round_u32(double v) { return sat_u32(round_half_away(v)); }
inline std::uint32_t round_u32(float v) { return sat_u32(static_cast<double>(round_half_away(v))); }
inline std::uint8_t round_u8(double v) { return sat_u8(round_half_away(v)); }
// The same as sat_u8(round_half_away(v)), without a call into the maths library: below 254.5
// the fraction v − trunc(v) is exact, so comparing it with one half rounds as std::round does.
inline std::uint8_t round_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 254.5f) return 255;
  const int whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace vxr_core::preprocess
