#include "preprocess/ops/bilateral.h"

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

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
  cv::parallel_for_(cv::Range(0, src.rows), [&](const cv::Range& range) {
    std::vector<const uint8_t*> rows(side);
    for (int y = range.start; y < range.end; ++y) {
      for (int k = 0; k < side; ++k) rows[k] = padded.ptr<uint8_t>(y + k);
      uint8_t* out = dst.ptr<uint8_t>(y);
      for (int x = 0; x < src.cols; ++x) {
        const uint8_t* p = rows[r] + 3 * (x + r);
        const int pb = p[0], pg = p[1], pr = p[2];
        float sw = 0.0f, sb = 0.0f, sg = 0.0f, sr = 0.0f;
        for (int k = 0; k < side; ++k) {
          const uint8_t* q = rows[k] + 3 * x;
          const float* sp = &spatial[k * side];
          for (int j = 0; j < side; ++j, q += 3) {
            const int db = q[0] - pb, dg = q[1] - pg, dr = q[2] - pr;
            int d2 = dr * dr + dg * dg + db * db;
            if (d2 > last) d2 = last;
            const float wgt = sp[j] * colour[d2];
            sw += wgt;
            sr += wgt * static_cast<float>(q[2]);
            sg += wgt * static_cast<float>(q[1]);
            sb += wgt * static_cast<float>(q[0]);
          }
        }
        const auto trunc8 = [sw](float acc) -> uint8_t {
          const float v = acc / sw;
          if (!(v > 0.0f)) return 0;
          return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
        };
        out[3 * x] = trunc8(sb);
        out[3 * x + 1] = trunc8(sg);
        out[3 * x + 2] = trunc8(sr);
      }
    }
  });
  return dst;
}

}  // namespace vxr_core::preprocess
