// Steps of the preprocessing chain against their plain definitions, bit for bit: resampling
// (computed one output row at a time, channels in vector lanes), the sharpening's 5 × 5 window
// sums (from column sums), the deskew score (from a list of the mask's set pixels), the deskew
// rotation (in tiles, channels in vector lanes) and the bilateral smoothing (four pixels at a
// time), and rounding to a byte without the maths library. The working images the engine reads
// must not change with the way a step is computed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "preprocess/geometry/deskew.h"
#include "preprocess/geometry/projection.h"
#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"
#include "preprocess/ops/resample.h"
#include "preprocess/ops/unsharp.h"

namespace vxr_core::preprocess {
namespace {

// ---- Plain definitions ------------------------------------------------------------------------

float sinc(float x) {
  // sin(0) / 0 would be NaN; 1 is the limit of the function at 0.
  if (x == 0.0f) return 1.0f;
  const float a = x * static_cast<float>(M_PI);
  return std::sin(a) / a;
}

// Normalised weights of output position t along an axis of `in` source pixels.
std::vector<std::pair<int, float>> taps_of(int t, int in, int out, ResampleFilter f) {
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  // When shrinking, the filter is widened by the ratio so that every source pixel contributes;
  // when enlarging it keeps its natural width.
  const float sratio = std::max(ratio, 1.0f);
  const float support = (f == ResampleFilter::Triangle ? 1.0f : 3.0f) * sratio;
  const float centre = (static_cast<float>(t) + 0.5f) * ratio;
  // Example, triangle, 6 pixels to 2, t = 0: ratio 3, centre 1.5, support 3, so the range −2..5 is
  // cut to 0..5. The weights 2/3, 1, 2/3, 1/3, 0 are divided by their sum 8/3 and become 0.25,
  // 0.375, 0.25, 0.125, 0.
  const long left = std::clamp<long>(static_cast<long>(std::floor(centre - support)), 0, in - 1);
  // The lower bound left + 1 guarantees at least one tap, even where the support is narrower than
  // a pixel or lies at the border.
  const long right = std::clamp<long>(static_cast<long>(std::ceil(centre + support)), left + 1, in);
  std::vector<std::pair<int, float>> taps;
  float sum = 0.0f;
  for (long i = left; i < right; ++i) {
    // centre is measured from the edge of the axis, with pixel i centred at i + 0.5; taking off
    // the half turns it into an index that can be compared with i.
    const float x = (static_cast<float>(i) - (centre - 0.5f)) / sratio;
    const float ax = std::fabs(x);
    const float w =
        f == ResampleFilter::Triangle ? (ax < 1.0f ? 1.0f - ax : 0.0f) : (ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f);
    taps.emplace_back(static_cast<int>(i), w);
    sum += w;
  }
  if (sum != 0.0f) {
    // Without this, output near a border, where part of the filter is cut off, would come out
    // darker.
    for (auto& tap : taps) tap.second /= sum;
  }
  return taps;
}

// The whole height first into a float image, then the width, rounded and clamped.
cv::Mat resample_by_definition(const cv::Mat& src, int width, int height, ResampleFilter f) {
  const int ch = src.channels();
  // Starts at zero because the weighted rows are added into it. It stays in float so that nothing
  // is rounded between the two passes.
  cv::Mat mid(height, src.cols, CV_32FC(ch), cv::Scalar::all(0));
  for (int y = 0; y < height; ++y) {
    for (const auto& [row, w] : taps_of(y, src.rows, height, f)) {
      for (int i = 0; i < src.cols * ch; ++i) mid.ptr<float>(y)[i] += w * static_cast<float>(src.ptr<uint8_t>(row)[i]);
    }
  }
  cv::Mat dst(height, width, src.type());
  for (int x = 0; x < width; ++x) {
    const auto taps = taps_of(x, src.cols, width, f);
    for (int y = 0; y < height; ++y) {
      for (int c = 0; c < ch; ++c) {
        float acc = 0.0f;
        // Taps are added from the lowest index up. Float addition depends on its order, so another
        // order could change the last bit and break an exact comparison.
        for (const auto& [col, w] : taps) acc += w * mid.ptr<float>(y)[col * ch + c];
        // The negative lobes of Lanczos can push a sum below 0 or above 255, and converting such a
        // float to a byte is undefined, so the clamp comes before the cast.
        dst.ptr<uint8_t>(y)[x * ch + c] = static_cast<uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
      }
    }
  }
  return dst;
}

// Y' = Y + (Y − blur(Y)) · t · amount, t from the variance of Y over the 5 × 5 window (clipped
// at the edges); pixels with t = 0 and Y ≠ 0 keep their colour.
cv::Mat sharpen_by_definition(const cv::Mat& src, float amount, float sigma) {
  const cv::Mat luma = luma_plane(src);
  cv::Mat blurred;
  cv::GaussianBlur(luma, blurred, cv::Size(0, 0), sigma, sigma, cv::BORDER_REFLECT_101);
  // Pixels skipped below keep the source colour from this copy. Luma and blur are taken from the
  // source, so pixels already written do not influence later ones.
  cv::Mat dst = src.clone();
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      // k counts the pixels really inside the image: 25 in the interior, 9 in a corner of a large
      // image, 1 for a 1 × 1 image. The sums are integers and therefore exact before the division.
      uint64_t s1 = 0, s2 = 0, k = 0;
      for (int yy = std::max(y - 2, 0); yy <= std::min(y + 2, src.rows - 1); ++yy) {
        for (int xx = std::max(x - 2, 0); xx <= std::min(x + 2, src.cols - 1); ++xx) {
          const uint64_t v = luma.at<uint8_t>(yy, xx);
          s1 += v;
          s2 += v * v;
          ++k;
        }
      }
      const double mean = static_cast<double>(s1) / static_cast<double>(k);
      const float var = static_cast<float>(static_cast<double>(s2) / static_cast<double>(k) - mean * mean);
      // Flat areas with a variance up to 100 get no sharpening, those from 2000 up get all of it;
      // a variance of 1050 gives t = 0.5.
      const float t = std::clamp((var - 100.0f) / 1900.0f, 0.0f, 1.0f);
      const uint8_t yv = luma.at<uint8_t>(y, x);
      if (t == 0.0f && yv != 0) continue;
      const float f = yv;
      // Example: luma 100, blur 80, t 0.5 and amount 1.5 give 100 + 20 · 0.5 · 1.5 = 115.
      const uint8_t y_new = round_u8(f + (f - static_cast<float>(blurred.at<uint8_t>(y, x))) * t * amount);
      recolour_to_luma(dst.ptr<uint8_t>(y) + 3 * x, yv, y_new);
    }
  }
  return dst;
}

// Population variance of the bin counts of the mask's set pixels projected along the angle.
double projection_by_definition(const cv::Mat& mask, float angle_deg) {
  const int w = mask.cols, h = mask.rows;
  const float theta = angle_deg * 3.1415927f / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  // The bins span the mask's extent across the projection lines. At angle 0 this is h, and each
  // bin counts one row.
  const uint32_t n = sat_u32(std::ceil(std::fabs(c) * static_cast<float>(h) + std::fabs(s) * static_cast<float>(w)));
  if (w == 0 || h == 0 || n == 0) return 0.0;
  std::vector<uint64_t> bins(n, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (mask.at<uint8_t>(y, x) == 0) continue;
      const float ty = (static_cast<float>(y) - static_cast<float>(h) / 2.0f) * c;
      // The grouping of these terms is part of the definition: a rearranged sum could round
      // differently and move a pixel to the neighbouring bin.
      const float p =
          std::round(ty - (static_cast<float>(x) - static_cast<float>(w) / 2.0f) * s + static_cast<float>(n) / 2.0f);
      const int32_t bin = sat_i32(static_cast<double>(p));
      // Pixels whose bin falls outside 0..n−1 are left out of the count.
      if (bin >= 0 && static_cast<uint32_t>(bin) < n) ++bins[static_cast<uint32_t>(bin)];
    }
  }
  double sum = 0.0;
  for (const uint64_t b : bins) sum += static_cast<double>(b);
  // The score grows when pixels gather in few bins, as text rows do at the right angle: bins 4 and
  // 0 have mean 2 and variance 4, while bins 2 and 2 have variance 0.
  const double mean = sum / static_cast<double>(n);
  double var = 0.0;
  for (const uint64_t b : bins) var += (static_cast<double>(b) - mean) * (static_cast<double>(b) - mean);
  return var / static_cast<double>(n);
}

// Bilinear rotation about the centre onto a white canvas that holds the whole rotated image;
// each blend is truncated into 0..255, and pixels whose 2 × 2 source square leaves the image are
// white.
cv::Mat rotation_by_definition(const cv::Mat& src, float angle_deg) {
  const auto blend = [](float a, float b, float t) -> uint8_t {
    const float v = a * (1.0f - t) + b * t;
    // Written as a negation so that NaN gives 0 too, instead of reaching the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(v);
  };
  // The sign is reversed because the loop goes over output pixels and looks up where each one
  // comes from in the source, which leaves no holes in the result.
  const float theta = angle_deg * -0.017453292f;
  const float c = std::cos(theta), s = std::sin(theta);
  const float w = static_cast<float>(src.cols), h = static_cast<float>(src.rows);
  const uint32_t cw = sat_u32(std::ceil(std::fabs(c) * w + std::fabs(s) * h));
  const uint32_t ch = sat_u32(std::ceil(std::fabs(s) * w + std::fabs(c) * h));
  cv::Mat dst(static_cast<int>(ch), static_cast<int>(cw), CV_8UC3, cv::Scalar::all(255));
  for (int y = 0; y < dst.rows; ++y) {
    for (int x = 0; x < dst.cols; ++x) {
      const float dx = static_cast<float>(x) - static_cast<float>(cw) / 2.0f;
      const float dy = static_cast<float>(y) - static_cast<float>(ch) / 2.0f;
      const float u = c * dx + s * dy + w / 2.0f;
      const float v = -s * dx + c * dy + h / 2.0f;
      const float fu = std::floor(u), fv = std::floor(v);
      // Skipped pixels keep the white of the canvas. At angle 0 and width 4, x = 3 gives fu = 3
      // and 3 + 1 >= 4, so the last column turns white, as does the last row; an image one pixel
      // wide or high comes out all white.
      if (!(fu >= 0.0f) || !(fv >= 0.0f) || fu + 1.0f >= w || fv + 1.0f >= h) continue;
      const int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv);
      for (int k = 0; k < 3; ++k) {
        const cv::Vec3b p00 = src.at<cv::Vec3b>(y0, x0), p01 = src.at<cv::Vec3b>(y0, x0 + 1);
        const cv::Vec3b p10 = src.at<cv::Vec3b>(y0 + 1, x0), p11 = src.at<cv::Vec3b>(y0 + 1, x0 + 1);
        // Each horizontal blend is already cut to a byte before the vertical one, so 10 and 13 at
        // one half give 11, not 11.5. Keeping floats here would change the result.
        const uint8_t top = blend(p00[k], p01[k], u - fu), bottom = blend(p10[k], p11[k], u - fu);
        dst.at<cv::Vec3b>(y, x)[k] = blend(top, bottom, v - fv);
      }
    }
  }
  return dst;
}

// Every pixel the weighted mean of its (2r + 1)² window, border pixels repeated, weight
// exp(−(dx² + dy²) / 2σs²) · exp(−d² / 2σc²), summed window row by window row, truncated.
cv::Mat bilateral_by_definition(const cv::Mat& src, int r, float sigma_spatial, float sigma_color) {
  const float two_ss = 2.0f * sigma_spatial * sigma_spatial, two_sc = 2.0f * sigma_color * sigma_color;
  const auto trunc8 = [](float v) -> uint8_t { return !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v); };
  cv::Mat dst(src.size(), CV_8UC3);
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      const cv::Vec3b p = src.at<cv::Vec3b>(y, x);
      float sw = 0.0f, sb = 0.0f, sg = 0.0f, sr = 0.0f;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          const cv::Vec3b q =
              src.at<cv::Vec3b>(std::clamp(y + dy, 0, src.rows - 1), std::clamp(x + dx, 0, src.cols - 1));
          const int db = q[0] - p[0], dg = q[1] - p[1], dr = q[2] - p[2];
          // Two separate exponentials multiplied together; one exponential of the summed exponents
          // could differ in the last bit.
          const float wgt = std::exp(-static_cast<float>(dx * dx + dy * dy) / two_ss) *
                            std::exp(-static_cast<float>(dr * dr + dg * dg + db * db) / two_sc);
          // The centre pixel has distance 0 in place and colour and so weight 1, which keeps sw
          // above zero for the divisions below.
          sw += wgt;
          sr += wgt * static_cast<float>(q[2]);
          sg += wgt * static_cast<float>(q[1]);
          sb += wgt * static_cast<float>(q[0]);
        }
      }
      dst.at<cv::Vec3b>(y, x) = cv::Vec3b(trunc8(sb / sw), trunc8(sg / sw), trunc8(sr / sw));
    }
  }
  return dst;
}

// ---- Inputs -----------------------------------------------------------------------------------

// Noise, smoothed noise (long runs of t = 0) and hard-edged text-like blocks with black.
cv::Mat photo_like(int w, int h, int channels, int kind, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat img(h, w, CV_8UC(channels));
  // The upper bound is exclusive, so the noise covers 0..255.
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  if (kind == 1 && w > 1 && h > 1) cv::GaussianBlur(img, img, cv::Size(0, 0), 2.0);
  if (kind == 2) {
    img.setTo(cv::Scalar::all(235));
    for (int i = 0; i < 12; ++i) {
      const cv::Point a(rng.uniform(0, w), rng.uniform(0, h));
      // Blocks may run past the right or bottom edge, where the drawing clips them. Their black
      // has luma 0, which takes the sharpening through its special case for Y = 0.
      cv::rectangle(img, a, a + cv::Point(rng.uniform(1, 40), rng.uniform(1, 9)), cv::Scalar::all(0), cv::FILLED);
    }
  }
  return img;
}

// Largest difference in any channel. A mismatch in size or type returns −1, which fails the
// comparison with 0 where cv::norm would throw.
double max_diff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return a.empty() ? 0.0 : cv::norm(a, b, cv::NORM_INF);
}

struct Size2 {
  int w, h;
};
// Single rows and columns, sizes below the 5 × 5 window, odd sizes and a larger page.
const Size2 SIZES[] = {{1, 1}, {1, 37}, {53, 1}, {3, 4}, {6, 5}, {97, 61}, {640, 413}};

TEST(FastForms, ResamplingRowByRowEqualsTheTwoWholePasses) {
  // Together with SIZES these enlarge, shrink and do both at once, one way along each axis, as
  // from 97 × 61 to 1000 × 9.
  const Size2 targets[] = {{1, 1}, {2, 7}, {29, 17}, {320, 200}, {1000, 9}};
  int kind = 0;
  for (const Size2& in : SIZES) {
    for (const Size2& out : targets) {
      for (const int channels : {1, 3, 4}) {
        for (const ResampleFilter f : {ResampleFilter::Triangle, ResampleFilter::Lanczos3}) {
          SCOPED_TRACE(testing::Message() << in.w << "x" << in.h << " -> " << out.w << "x" << out.h << " channels "
                                          << channels << (f == ResampleFilter::Triangle ? " triangle" : " lanczos3"));
          ++kind;
          // The running counter cycles through the three kinds of input and also gives each
          // combination its own seed.
          const cv::Mat src = photo_like(in.w, in.h, channels, kind % 3, 17 + kind);
          EXPECT_EQ(max_diff(resample(src, out.w, out.h, f), resample_by_definition(src, out.w, out.h, f)), 0.0);
        }
      }
    }
  }
}

TEST(FastForms, SharpeningWindowSumsEqualTheDirectSums) {
  int seed = 0;
  for (const Size2& in : SIZES) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message() << in.w << "x" << in.h << " kind " << kind);
      const cv::Mat src = photo_like(in.w, in.h, 3, kind, 100 + seed++);
      EXPECT_EQ(max_diff(sharpen_adaptive(src, 1.5f, 1.0f), sharpen_by_definition(src, 1.5f, 1.0f)), 0.0);
      EXPECT_EQ(max_diff(sharpen_adaptive(src, 0.7f, 2.5f), sharpen_by_definition(src, 0.7f, 2.5f)), 0.0);
    }
  }
}

TEST(FastForms, DeskewScoreFromListedEdgesEqualsTheMaskScan) {
  int seed = 0;
  for (const Size2& in : SIZES) {
    SCOPED_TRACE(testing::Message() << in.w << "x" << in.h);
    cv::Mat mask = photo_like(in.w, in.h, 1, 0, 300 + seed++);
    // Turns the noise into a mask of 0 and 255 with roughly a fifth of the pixels set.
    mask = mask > 200;
    const EdgePixels edges = edge_pixels(mask);
    for (float a = -45.0f; a <= 45.0f; a += 0.7f) {
      const double expected = projection_by_definition(mask, a);
      // Both overloads, from the listed pixels and from the mask, must give the very same double,
      // hence no tolerance.
      EXPECT_EQ(projection_score(edges, a), expected) << a;
      EXPECT_EQ(projection_score(mask, a), expected) << a;
    }
  }
}

TEST(FastForms, RotationOntoWhiteEqualsTheBilinearDefinition) {
  int seed = 0;
  for (const Size2& in : SIZES) {
    // Both directions of turn, small and large angles, and 0, where only the border rule changes
    // the image.
    for (const float angle : {-44.5f, -7.3f, -0.4f, 0.0f, 2.9f, 30.0f}) {
      SCOPED_TRACE(testing::Message() << in.w << "x" << in.h << " angle " << angle);
      const cv::Mat src = photo_like(in.w, in.h, 3, seed % 3, 500 + seed);
      ++seed;
      EXPECT_EQ(max_diff(rotate_onto_white(src, angle), rotation_by_definition(src, angle)), 0.0);
    }
  }
}

TEST(FastForms, BilateralFourPixelsAtATimeEqualsTheWindowSums) {
  int seed = 0;
  for (const Size2& in : SIZES) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message() << in.w << "x" << in.h << " kind " << kind);
      const cv::Mat src = photo_like(in.w, in.h, 3, kind, 700 + seed++);
      // One wide window with a narrow colour weight, then a small window with a broad one that
      // mixes across edges more.
      EXPECT_EQ(max_diff(smooth_bilateral(src, 2, 3.0f, 7.0f), bilateral_by_definition(src, 2, 3.0f, 7.0f)), 0.0);
      EXPECT_EQ(max_diff(smooth_bilateral(src, 1, 1.5f, 40.0f), bilateral_by_definition(src, 1, 1.5f, 40.0f)), 0.0);
    }
  }
}

TEST(FastForms, RoundingToAByteEqualsStdRoundHeldToTheByte) {
  // The float is rounded first, ties away from zero, and then held to 0..255; widening to double
  // is exact and adds no rounding of its own.
  const auto by_definition = [](float v) { return sat_u8(static_cast<double>(std::round(v))); };
  std::vector<float> values{std::nanf(""), INFINITY, -INFINITY, -0.0f, 0.0f, 1e30f, -1e30f};
  for (int k = -4; k <= 300; ++k) {
    const float half = static_cast<float>(k) + 0.5f;
    // The neighbours of each half catch the shortcut of adding 0.5 and truncating: the float just
    // below 0.5 plus 0.5 rounds up to 1, while std::round gives 0.
    for (const float v :
         {half, std::nextafter(half, -INFINITY), std::nextafter(half, INFINITY), static_cast<float>(k)}) {
      values.push_back(v);
    }
    // Steps of 1/64 are exact in float over this range, which runs past both ends of the byte.
    for (int i = 0; i < 64; ++i) values.push_back(static_cast<float>(k) + static_cast<float>(i) / 64.0f);
  }
  for (const float v : values) EXPECT_EQ(round_u8(v), by_definition(v)) << v;
}

}  // namespace
}  // namespace vxr_core::preprocess
