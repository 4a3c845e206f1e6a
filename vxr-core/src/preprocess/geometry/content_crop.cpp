/*
 * Finds the extent of the bright pixels in a blurred luma copy and cuts the original image to it,
 * so the blur affects only the measurement and not the returned pixels.
 */
#include "preprocess/geometry/content_crop.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "preprocess/ops/pixels.h"

namespace vxr_core::preprocess {

cv::Mat content_crop(const cv::Mat& image) {
  if (image.empty()) return image;
  const int w = image.cols;
  const int h = image.rows;
  cv::Mat blurred;
  cv::GaussianBlur(to_luma8(image), blurred, cv::Size(0, 0), 3.0, 3.0, cv::BORDER_REFLECT_101);
  cv::Mat ignored;
  // Only the computed level is used; the binary image is discarded.
  const double t = cv::threshold(blurred, ignored, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  int minx = w, miny = h, maxx = 0, maxy = 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = blurred.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      if (static_cast<double>(row[x]) > t) {
        minx = std::min(minx, x);
        maxx = std::max(maxx, x);
        miny = std::min(miny, y);
        maxy = std::max(maxy, y);
      }
    }
  }
  // With no pixel above the level, the start values (minx = w, maxx = 0) also end here.
  if (maxx <= minx || maxy <= miny) return image;
  const double fw = static_cast<double>(maxx - minx + 1) / w;
  const double fh = static_cast<double>(maxy - miny + 1) / h;
  // Both sides must be nearly full: a box 95 % wide but 60 % high is still cropped.
  if (fw > 0.9 && fh > 0.9) return image;
  const int x0 = std::max(minx - 5, 0);
  const int y0 = std::max(miny - 5, 0);
  const int x1 = std::min(maxx + 5, w - 1);
  const int y1 = std::min(maxy + 5, h - 1);
  return image(cv::Range(y0, y1 + 1), cv::Range(x0, x1 + 1)).clone();
}

}  // namespace vxr_core::preprocess
