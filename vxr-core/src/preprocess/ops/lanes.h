// Four single-precision lanes in one SIMD register (the GCC and Clang vector extension; SSE on
// x86-64). Each lane's arithmetic is the scalar IEEE operation, so a step that keeps the scalar
// order of operations in every lane gives the same bytes as its scalar form in fewer
// instructions. The build targets the baseline instruction set, which has no fused multiply-add,
// so no product is ever fused with a sum in one form and not in the other.
#pragma once

#include <cstdint>
#include <cstring>

namespace vxr_core::preprocess {

typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

inline Float4 splat(float v) { return Float4{v, v, v, v}; }

inline Float4 load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The three bytes of one pixel as floats in lanes 0 to 2; lane 3 is 0.
inline Float4 pixel3(const std::uint8_t* p) { return __builtin_convertvector(Int4{p[0], p[1], p[2], 0}, Float4); }

// a·(1 − t) + b·t in every lane, truncated toward zero into 0..255 (0 for values up to 0 and for
// NaN, 255 from 255 up).
inline Int4 blend_trunc4(Float4 a, Float4 b, Float4 t) {
  const Float4 v = a * (splat(1.0f) - t) + b * t;
  Int4 q = __builtin_convertvector(v, Int4);
  q = v >= splat(255.0f) ? Int4{255, 255, 255, 255} : q;
  return v > splat(0.0f) ? q : Int4{};
}

inline Float4 to_float4(Int4 v) { return __builtin_convertvector(v, Float4); }

}  // namespace vxr_core::preprocess
