#include "preprocess/ops/bilateral.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "preprocess/ops/lanes.h"
#include "preprocess/ops/numeric.h"
#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

cv::Mat smooth_bilateral(const cv::Mat& image, uint8_t radius, float sigma_spatial, float sigma_color) {
  if (image.empty()) return image;
  const cv::Mat src = to_color8(image);
  const int r = radius;
  const int side = 2 * r + 1;

  std::vector<float> spatial(static_cast<size_t>(side) * side);
  const float two_ss = 2.0f * sigma_spatial * sigma_spatial;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      spatial[(dy + r) * side + (dx + r)] = std::exp(-static_cast<float>(dx * dx + dy * dy) / two_ss);
    }
  }
  // Colour weight of every integer squared distance; past the first exact zero all are zero.
  constexpr int MAX_D2 = 3 * 255 * 255;
  const float two_sc = 2.0f * sigma_color * sigma_color;
  std::vector<float> colour;
  colour.reserve(1024);
  for (int d2 = 0; d2 <= MAX_D2; ++d2) {
    const float wgt = std::exp(-static_cast<float>(d2) / two_sc);
    colour.push_back(wgt);
    if (wgt == 0.0f) break;
  }
  const int last = static_cast<int>(colour.size()) - 1;

  cv::Mat padded;
  cv::copyMakeBorder(src, padded, r, r, r, r, cv::BORDER_REPLICATE);
  cv::Mat dst(src.size(), CV_8UC3);
  const int cols = src.cols;
  const int padded_cols = padded.cols;

  // Each band of output rows keeps the `side` padded rows its current row reads as three planes
  // of floats (blue, green, red), in a ring: a row is converted once per band, and four
  // neighbouring output pixels read each tap of all three channels with one load per plane.
  // Every lane sums its own pixel's taps in the scalar order (window rows, then columns), so the
  // bytes are those of the pixel-by-pixel loop. Each plane has three floats of zeros past the
  // row, read by the lanes beyond a row's last pixel, whose results are dropped.
  constexpr int BAND_ROWS = 32;
  const int bands = (src.rows + BAND_ROWS - 1) / BAND_ROWS;
  cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
    const size_t plane = static_cast<size_t>(padded_cols) + 3;
    std::vector<float> ring(static_cast<size_t>(side) * 3 * plane);
    // The planes of padded row `row`, in the ring slot the row owns.
    const auto planes_of = [&](int row) { return ring.data() + static_cast<size_t>(row % side) * 3 * plane; };
    const auto load_row = [&](int row) {
      float* blue = planes_of(row);
      float* green = blue + plane;
      float* red = green + plane;
      const uint8_t* q = padded.ptr<uint8_t>(row);
      for (int i = 0; i < padded_cols; ++i, q += 3) {
        blue[i] = static_cast<float>(q[0]);
        green[i] = static_cast<float>(q[1]);
        red[i] = static_cast<float>(q[2]);
      }
    };
    const Float4 last4 = splat(static_cast<float>(last));
    for (int band = range.start; band < range.end; ++band) {
      const int y_begin = band * BAND_ROWS;
      const int y_end = std::min(src.rows, y_begin + BAND_ROWS);
      for (int k = 0; k < side - 1; ++k) load_row(y_begin + k);
      for (int y = y_begin; y < y_end; ++y) {
        load_row(y + side - 1);
        const float* centre = planes_of(y + r);
        uint8_t* out = dst.ptr<uint8_t>(y);
        for (int x = 0; x < cols; x += 4) {
          const Float4 pb = load4(centre + x + r), pg = load4(centre + plane + x + r),
                       pr = load4(centre + 2 * plane + x + r);
          Float4 sw{}, sb{}, sg{}, sr{};
          for (int k = 0; k < side; ++k) {
            const float* window_row = planes_of(y + k) + x;
            const float* sp = &spatial[k * side];
            for (int j = 0; j < side; ++j) {
              const Float4 qb = load4(window_row + j), qg = load4(window_row + plane + j),
                           qr = load4(window_row + 2 * plane + j);
              // Squared distances are integers below 2^24: exact in single precision.
              const Float4 db = qb - pb, dg = qg - pg, dr = qr - pr;
              Float4 d2 = dr * dr + dg * dg + db * db;
              d2 = d2 > last4 ? last4 : d2;
              const Int4 index = __builtin_convertvector(d2, Int4);
              const Float4 wgt =
                  splat(sp[j]) * Float4{colour[index[0]], colour[index[1]], colour[index[2]], colour[index[3]]};
              sw += wgt;
              sr += wgt * qr;
              sg += wgt * qg;
              sb += wgt * qb;
            }
          }
          const Float4 vb = sb / sw, vg = sg / sw, vr = sr / sw;
          for (int i = 0; i < std::min(4, cols - x); ++i) {
            uint8_t* o = out + 3 * (x + i);
            o[0] = sat_u8(vb[i]);
            o[1] = sat_u8(vg[i]);
            o[2] = sat_u8(vr[i]);
          }
        }
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
