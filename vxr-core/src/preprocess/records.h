// Records shared by every preprocessing step: the run settings, the output of one call, the
// document class guessed from the raw photo, and the image edges used by the MRZ band, the red
// bar and the face vote.
//
// Pixel convention of the whole preprocessing chain (cv::Mat):
//   - 1 channel: luma; 3 channels: colour in OpenCV's channel order B, G, R; 4 channels: B, G, R, A.
//   - depth CV_8U or CV_16U.
//   This is what cv::imdecode yields and what cv::imencode expects, so a decoded photo goes in
//   and the working image comes out without any channel swap. "8-bit RGB" in the step contracts
//   means CV_8UC3 in this B, G, R order (see ops/pixels.h: to_color8).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// An edge of an image. `None` (4) stands for "no side".
enum class Side : std::uint8_t { Top = 0, Bottom = 1, Left = 2, Right = 3, None = 4 };

// "Top", "Bottom", "Left", "Right" or "None".
const char* side_name(Side side);

// The document class guessed once by the raw step and kept for the whole call.
enum class DocClass : std::uint8_t { TaiwanPassport = 0, TaibaoZheng = 1, Unknown = 2 };

// "TaiwanPassport", "TaibaoZheng" or "Unknown".
const char* doc_class_name(DocClass cls);

// Settings of one run. The defaults are the values every recognition run passes.
struct PreprocessOptions {
  double clahe_clip = 2.0;               // luma equalisation clip factor; <= 0 switches it off
  std::uint64_t clahe_tiles = 8;         // tiles per side of the luma equalisation
  std::uint32_t max_side = 2044;         // largest longer side (dscl and final steps)
  std::uint32_t size_multiple = 28;      // final sides rounded to a multiple of this; 0 = off
  float sharpen_amount = 1.5f;           // adaptive sharpening strength; <= 0 switches it off
  float sharpen_sigma = 1.0f;            // blur sigma of the adaptive sharpening
  float bilateral_sigma_spatial = 3.0f;  // spatial sigma of the bilateral smoothing
  float bilateral_sigma_color = 7.0f;    // colour sigma of the bilateral smoothing
  float deskew_scale = 0.5f;             // scale of the deskew analysis copy
  float deskew_max_angle = 8.0f;         // largest skew angle searched, degrees
  bool orient = true;                    // orientation sub-step of the geo step
  bool deskew = true;                    // deskew sub-step of the geo step
  bool landscape_split = true;           // landscape page split of the geo step
  bool half_split = true;                // half step
  bool card_crop = true;                 // card step
  bool residual_trim = true;             // resid step
  std::uint8_t jpeg_quality = 88;        // JPEG quality of the written working image (caller's)
  std::uint8_t bilateral_radius = 2;     // window radius of the bilateral smoothing
  std::uint8_t highlight_lo = 220;       // knee of the highlight compression
  std::uint8_t highlight_hi = 240;       // value that 255 is mapped to by the highlight compression
  bool content_crop = true;              // content crop after the geo step
  bool bilateral = true;                 // bilateral smoothing
  bool illumination = true;              // illumination correction
  bool highlight = true;                 // highlight compression
};

// Result of one preprocess_document call, owned by the caller.
struct PreprocessOutput {
  cv::Mat image;                   // final working image, in the layout the last step produced
  std::uint32_t source_width = 0;  // input size
  std::uint32_t source_height = 0;
  std::uint32_t width = 0;  // size of `image`
  std::uint32_t height = 0;
  std::uint32_t source_tokens = 0;  // source_width × source_height / 784 (32-bit product)
  std::uint32_t tokens = 0;         // width × height / 784 (32-bit product)
  float score = 0.0f;               // confidence of `doc_class`
  DocClass doc_class = DocClass::Unknown;
};

// "None", or "Some(<row>)": how traces print an optional row such as the MRZ bottom.
std::string optional_row_text(std::optional<std::uint32_t> row);

}  // namespace vxr_core::preprocess
