/*
 * Turns images into the float tensors the two models take, stored as whole planes in blue, green,
 * red order. For detection the full image is scaled to sides that are multiples of 32; for
 * recognition each text box is cut out, levelled first if it has a quad, and scaled to the fixed
 * line height. The box functions differ in how they cut, but all end in the same scaling and
 * normalising step. Source images are only read, and plain cuts are views that share their pixels.
 */
#include "engine/ppocr/preprocess.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "common/assert.h"
#include "engine/ppocr/saturate.h"
#include "preprocess/ops/resample.h"

namespace vxr_core::engine::ppocr {

namespace {

// ppocr_run answers any other image as an error before it gets here.
void require_rgb(const cv::Mat& rgb) {
  VXR_ASSERT(!rgb.empty() && rgb.type() == CV_8UC3, "a non-empty 8-bit RGB image");
}

// Rounds the scaled side down to a multiple of 32, but never below 32, so that a very thin image
// still has a side to scale to.
std::uint32_t det_side(float r, std::uint32_t s) {
  const std::uint32_t v = saturate_u32(r * static_cast<float>(s));
  return v < 33 ? 32 : v / 32 * 32;
}

}  // namespace

// Shrinks the longer side to 960 and never enlarges by the ratio, as it is capped at 1. For 1920 ×
// 1080 the ratio is 0.5, giving 960 and 540, and 540 rounds down to 512. The sides are rounded
// separately, so the proportions can shift a little.
std::pair<std::uint32_t, std::uint32_t> det_size(std::uint32_t W, std::uint32_t H) {
  float r = 960.0f / static_cast<float>(std::max(W, H));
  r = std::min(r, 1.0f);
  return {det_side(r, W), det_side(r, H)};
}

DetInput prepare_det_input(const cv::Mat& rgb) {
  require_rgb(rgb);
  DetInput in;
  std::tie(in.nw, in.nh) = det_size(static_cast<std::uint32_t>(rgb.cols), static_cast<std::uint32_t>(rgb.rows));
  const cv::Mat scaled =
      preprocess::resample(rgb, static_cast<int>(in.nw), static_cast<int>(in.nh), preprocess::ResampleFilter::Triangle);
  // Plane p takes channel (2 − p) of the RGB pixel: blue, green, red.
  static constexpr float MEAN[3] = {0.485f, 0.456f, 0.406f};
  // Indexed by plane, like MEAN: plane 0, blue, uses 0.485 and 0.229, so its bytes 0 and 255
  // become about -2.12 and 2.25.
  static constexpr float STD[3] = {0.229f, 0.224f, 0.225f};
  const std::size_t plane = static_cast<std::size_t>(in.nw) * in.nh;
  in.data.resize(plane * 3);
  for (std::uint32_t y = 0; y < in.nh; ++y) {
    const std::uint8_t* row = scaled.ptr<std::uint8_t>(static_cast<int>(y));
    for (std::uint32_t x = 0; x < in.nw; ++x) {
      for (int p = 0; p < 3; ++p) {
        const float byte = static_cast<float>(row[x * 3 + (2 - p)]);
        // Planes lie one after another, rows within each. With nw 64 and nh 32 a plane is 2048
        // values, so plane 2, row 1, column 5 is at 4096 + 64 + 5 = 4165.
        in.data[p * plane + static_cast<std::size_t>(y) * in.nw + x] = (byte / 255.0f + (-MEAN[p])) / STD[p];
      }
    }
  }
  return in;
}

// Keeps the proportions at a height of 48, which must stay equal to REC_HEIGHT. A 100 × 32 box
// gives 3.125 × 48 = 150 columns. A line too long for REC_MAX_WIDTH is squeezed into it; `h` must
// not be 0.
std::size_t rec_target_width(std::uint32_t w, std::uint32_t h) {
  const float tw = std::ceil(static_cast<float>(w) / static_cast<float>(h) * 48.0f);
  const float clamped = std::clamp(tw, 1.0f, static_cast<float>(REC_MAX_WIDTH));
  return static_cast<std::size_t>(clamped);
}

// Maps the quad onto an upright rectangle, its corners taken in the order top left, top right,
// bottom right, bottom left. Each side is the longer of two opposite edges, so the longer edge is
// not shrunk, and at least 1, so the output is never empty. Samples outside the image repeat its
// edge pixels.
cv::Mat level_line_crop(const cv::Mat& rgb, const std::array<Corner, 4>& quad) {
  const auto distance = [](const Corner& a, const Corner& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  const int w =
      std::max(1, static_cast<int>(std::lround(std::max(distance(quad[0], quad[1]), distance(quad[3], quad[2])))));
  const int h =
      std::max(1, static_cast<int>(std::lround(std::max(distance(quad[0], quad[3]), distance(quad[1], quad[2])))));
  const cv::Point2f from[4] = {
      {quad[0].x, quad[0].y}, {quad[1].x, quad[1].y}, {quad[2].x, quad[2].y}, {quad[3].x, quad[3].y}};
  const cv::Point2f to[4] = {{0.0f, 0.0f},
                             {static_cast<float>(w), 0.0f},
                             {static_cast<float>(w), static_cast<float>(h)},
                             {0.0f, static_cast<float>(h)}};
  cv::Mat level;
  cv::warpPerspective(rgb, level, cv::getPerspectiveTransform(from, to), cv::Size(w, h), cv::INTER_CUBIC,
                      cv::BORDER_REPLICATE);
  return level;
}

// Box ends are inclusive: x0 10 and x1 109 make 100 columns. Limiting the start to the image first
// keeps the unsigned W - cx from wrapping.
RecCrop prepare_rec_input(const cv::Mat& rgb, const TextBox& box) {
  require_rgb(rgb);
  if (box.quad) return rec_input_of(level_line_crop(rgb, *box.quad));
  const std::uint32_t W = static_cast<std::uint32_t>(rgb.cols);
  const std::uint32_t H = static_cast<std::uint32_t>(rgb.rows);
  // Box size as given (each at least 1); the cut is limited to the image.
  const std::uint32_t w = box.x1 >= box.x0 ? box.x1 - box.x0 + 1 : 1;
  const std::uint32_t h = box.y1 >= box.y0 ? box.y1 - box.y0 + 1 : 1;
  const std::uint32_t cx = std::min(box.x0, W);
  const std::uint32_t cy = std::min(box.y0, H);
  const std::uint32_t cw = std::min(w, W - cx);
  const std::uint32_t ch = std::min(h, H - cy);
  // The detector's boxes always start inside the image.
  VXR_ASSERT(cw > 0 && ch > 0, "a box that starts inside the image");
  const cv::Mat cut =
      rgb(cv::Rect(static_cast<int>(cx), static_cast<int>(cy), static_cast<int>(cw), static_cast<int>(ch)));
  // The target width follows the box as given, not the cut. In an image 200 wide, a box from 150
  // to 249 and 32 high leaves 50 columns, which are stretched to the 150 that the full 100 would
  // get.
  return rec_input_of(cut, w, h);
}

// Cuts the line as for a full reading but keeps only its left `fraction`. A start beyond the image
// is moved to the last column or row instead of failing an assertion.
RecCrop prepare_line_start_rec_input(const cv::Mat& rgb, const TextBox& box, double fraction) {
  require_rgb(rgb);
  cv::Mat line;
  if (box.quad) {
    line = level_line_crop(rgb, *box.quad);
  } else {
    const int x = static_cast<int>(std::min<std::uint32_t>(box.x0, static_cast<std::uint32_t>(rgb.cols - 1)));
    const int y = static_cast<int>(std::min<std::uint32_t>(box.y0, static_cast<std::uint32_t>(rgb.rows - 1)));
    const int w = std::min(static_cast<int>(box.x1 >= box.x0 ? box.x1 - box.x0 + 1 : 1), rgb.cols - x);
    const int h = std::min(static_cast<int>(box.y1 >= box.y0 ? box.y1 - box.y0 + 1 : 1), rgb.rows - y);
    line = rgb(cv::Rect(x, y, w, h));
  }
  // At least one column stays, and at most the whole line: 0.45 of 300 columns keeps 135. The
  // width is then taken from this part alone, so its proportions hold.
  const int kept = std::clamp(static_cast<int>(std::lround(fraction * line.cols)), 1, line.cols);
  return rec_input_of(line.colRange(0, kept));
}

RecCrop rec_input_of(const cv::Mat& cut) {
  return rec_input_of(cut, static_cast<std::uint32_t>(cut.cols), static_cast<std::uint32_t>(cut.rows));
}

// `w` and `h` set only the target width; the pixels come from the whole of `cut`, stretched to
// fit.
RecCrop rec_input_of(const cv::Mat& cut, std::uint32_t w, std::uint32_t h) {
  RecCrop crop;
  crop.width = rec_target_width(w, h);
  const cv::Mat scaled = preprocess::resample(cut, static_cast<int>(crop.width), static_cast<int>(REC_HEIGHT),
                                              preprocess::ResampleFilter::Triangle);
  const std::size_t plane = REC_HEIGHT * crop.width;
  crop.data.resize(plane * 3);
  for (std::size_t y = 0; y < REC_HEIGHT; ++y) {
    const std::uint8_t* row = scaled.ptr<std::uint8_t>(static_cast<int>(y));
    for (std::size_t x = 0; x < crop.width; ++x) {
      for (int p = 0; p < 3; ++p) {
        const float byte = static_cast<float>(row[x * 3 + (2 - p)]);
        // Maps bytes 0 to 255 onto -1 to 1, the same for each plane, unlike the detector's input.
        crop.data[p * plane + y * crop.width + x] = (byte / 255.0f + (-0.5f)) * 2.0f;
      }
    }
  }
  return crop;
}

}  // namespace vxr_core::engine::ppocr
