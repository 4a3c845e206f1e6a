// A stored photo decoded for recognition: checked against its header before any pixel is
// decoded, decoded at full size or, when that would not fit the budget of full-size working
// memory, at a fraction of its size, and turned upright by its EXIF orientation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>

#include "decode/budget.h"
#include "preprocess/records.h"

namespace vxr_core::decode {

// Largest decoded image accepted, in bytes: the photo's full size, whatever size it is decoded
// at, and what decoding it holds at once (the image as decoded and its decoder's buffers).
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = 536870912;

// Shortest longer side a photo decoded at reduced size keeps: twice the longest side the chain
// keeps (`max_side`), so that a page cut from a spread, or a document that fills half of the
// photo, still reaches the working image at its full resolution.
inline constexpr std::uint64_t REDUCED_DECODE_MIN_SIDE = 2ull * preprocess::PreprocessOptions{}.max_side;

// A stored photo decoded for recognition.
struct DecodedPhoto {
  cv::Mat image;                  // as the decoder yields it, turned upright; empty when not decoded
  std::string problem;            // why it could not be decoded (a log text), empty when decoded
  std::string damage;             // why a decoded photo is incomplete (a log text), empty when whole
  DecodeBudget::Grant full_size;  // the image's bytes counted against the budget given
};

// Decodes `bytes` with the decoder of the stored photo's own format, told by its lower-cased
// `extension` ("png" PNG, by decode_png; anything else JPEG, by libjpeg through OpenCV), keeping
// the pixel layout the decoder yields. Refused with a `problem` before any pixel is decoded when
// the bytes are not of that format (the text says what they are: a PDF, text, another image
// format), when the header cannot be read, when a PNG's chunks are refused (png_chunk_problem:
// the text names the chunk and where it starts), or when decoding would hold more than
// MAX_DECODED_IMAGE_BYTES at once: the image at full size, or the image at the size it is
// decoded at with what its decoder holds beside it (a JPEG coded in several scans keeps every
// coefficient of the image, any JPEG its APP1 segments, an interlaced PNG decoded at a reduction
// the sums of the whole result); and with a `problem` when the decoder fails. A JPEG cut short decodes with its
// missing rows grey and says so in `damage`. A JPEG's EXIF orientation (all eight values) is
// applied.
// A photo whose full-size image and a step's copy beside it (or what its decoder holds beside
// it, when more) would need more than the whole budget of full-size working memory
// (FULL_SIZE_PHOTO_BUDGET_BYTES) is decoded at a whole fraction of each side, never held at full
// size: the smallest fraction that fits the budget, but none that takes the longer side below
// REDUCED_DECODE_MIN_SIDE (then the smallest image that keeps it). A JPEG by libjpeg's scaled
// decode at 1/2, 1/4 or 1/8, a PNG row by row with each pixel the mean of the block it covers.
// With a `budget`, what the decode counts (preprocessing_bytes of the image as it is decoded and
// of what its decoder holds beside it) is acquired from it before decoding and held in
// `full_size` (released on a failure). The encoded bytes are freed before the call returns; when
// `file` names a file holding the same bytes, a photo decoded at reduced size is read from it,
// its bytes freed before it waits for the budget. Thread-safe.
DecodedPhoto decode_photo(std::string bytes, const std::string& extension, DecodeBudget* budget = nullptr,
                          const std::filesystem::path& file = {});

}  // namespace vxr_core::decode
