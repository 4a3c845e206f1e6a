#include "preprocess/ops/resample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/assert.h"
#include "preprocess/ops/lanes.h"
#include "preprocess/ops/numeric.h"

namespace vxr_core::preprocess {

namespace {

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * static_cast<float>(M_PI);
  return std::sin(a) / a;
}

float kernel(ResampleFilter f, float x) {
  const float ax = std::fabs(x);
  switch (f) {
    case ResampleFilter::Triangle:
      return ax < 1.0f ? 1.0f - ax : 0.0f;
    case ResampleFilter::Lanczos3:
      return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
  }
  return 0.0f;
}

float support(ResampleFilter f) { return f == ResampleFilter::Triangle ? 1.0f : 3.0f; }

// The taps of every output position along one axis: first source index and normalised weights.
struct Taps {
  std::vector<int> first;
  std::vector<int> count;
  std::vector<float> weights;  // count[t] weights starting at offset[t]
  std::vector<int> offset;
};

Taps make_taps(int in_size, int out_size, ResampleFilter f) {
  Taps taps;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.offset.resize(out_size);
  const float ratio = static_cast<float>(in_size) / static_cast<float>(out_size);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float src_support = support(f) * sratio;
  for (int t = 0; t < out_size; ++t) {
    const float centre = (static_cast<float>(t) + 0.5f) * ratio;
    long left = static_cast<long>(std::floor(centre - src_support));
    left = std::clamp<long>(left, 0, in_size - 1);
    long right = static_cast<long>(std::ceil(centre + src_support));
    right = std::clamp<long>(right, left + 1, in_size);
    const float origin = centre - 0.5f;
    taps.offset[t] = static_cast<int>(taps.weights.size());
    float sum = 0.0f;
    for (long i = left; i < right; ++i) {
      const float w = kernel(f, (static_cast<float>(i) - origin) / sratio);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f) {
      for (long i = left; i < right; ++i) taps.weights[taps.offset[t] + (i - left)] /= sum;
    }
    taps.first[t] = static_cast<int>(left);
    taps.count[t] = static_cast<int>(right - left);
  }
  return taps;
}

// One output row from one vertically resampled row of CH-channel floats: each output pixel is
// the weighted sum of its taps, taken in order, rounded and clamped. The channel count is a
// template parameter so that the per-pixel loops are unrolled.
template <int CH>
void horizontal_pass(const float* row, uint8_t* out, int width, const Taps& ht) {
  for (int x = 0; x < width; ++x) {
    float acc[CH] = {};
    const float* weights = &ht.weights[ht.offset[x]];
    const float* px = row + static_cast<size_t>(ht.first[x]) * CH;
    for (int k = 0; k < ht.count[x]; ++k, px += CH) {
      for (int c = 0; c < CH; ++c) acc[c] += weights[k] * px[c];
    }
    for (int c = 0; c < CH; ++c) out[x * CH + c] = round_u8(acc[c]);
  }
}

// The same pass for three and four channels with a pixel's channels in the lanes of one vector:
// each lane sums its channel's products in the same order. With three channels the fourth lane
// reads the next pixel's first channel (or the row's padding float) and is dropped.
template <int CH>
void horizontal_pass_lanes(const float* row, uint8_t* out, int width, const Taps& ht) {
  static_assert(CH == 3 || CH == 4);
  for (int x = 0; x < width; ++x) {
    Float4 acc{};
    const float* weights = &ht.weights[ht.offset[x]];
    const float* px = row + static_cast<size_t>(ht.first[x]) * CH;
    for (int k = 0; k < ht.count[x]; ++k, px += CH) acc += splat(weights[k]) * load4(px);
    for (int c = 0; c < CH; ++c) out[x * CH + c] = round_u8(acc[c]);
  }
}

}  // namespace

cv::Mat resample(const cv::Mat& src, int width, int height, ResampleFilter filter) {
  VXR_ASSERT(src.depth() == CV_8U && src.channels() >= 1 && src.channels() <= 4 && !src.empty(),
             "a non-empty 8-bit image with 1 to 4 channels");
  VXR_ASSERT(width >= 1 && height >= 1, "a target size of at least 1 x 1");
  if (width == src.cols && height == src.rows) return src.clone();

  const int ch = src.channels();
  const int in_w = src.cols;
  const int in_h = src.rows;

  // Each output row is resampled vertically into a row of floats, then horizontally into the
  // result; the arithmetic per pixel is that of two whole passes, but no full-size intermediate
  // image (80 MB of floats for a 12 MP photo) is ever held.
  const Taps vt = make_taps(in_h, height, filter);
  const Taps ht = make_taps(in_w, width, filter);
  cv::Mat dst(height, width, src.type());
  const size_t row_floats = static_cast<size_t>(in_w) * ch;
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& range) {
    // One float of padding, read by the last pixel's unused lane with three channels.
    const auto mid = std::make_unique_for_overwrite<float[]>(row_floats + 1);
    mid[row_floats] = 0.0f;
    for (int y = range.start; y < range.end; ++y) {
      float* acc_row = mid.get();
      std::fill(acc_row, acc_row + row_floats, 0.0f);
      for (int k = 0; k < vt.count[y]; ++k) {
        const float w = vt.weights[vt.offset[y] + k];
        const uint8_t* row = src.ptr<uint8_t>(vt.first[y] + k);
        for (size_t i = 0; i < row_floats; ++i) acc_row[i] += w * static_cast<float>(row[i]);
      }
      // Horizontal pass with rounding and clamping.
      uint8_t* out = dst.ptr<uint8_t>(y);
      switch (ch) {
        case 1:
          horizontal_pass<1>(acc_row, out, width, ht);
          break;
        case 2:
          horizontal_pass<2>(acc_row, out, width, ht);
          break;
        case 3:
          horizontal_pass_lanes<3>(acc_row, out, width, ht);
          break;
        default:
          horizontal_pass_lanes<4>(acc_row, out, width, ht);
          break;
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
