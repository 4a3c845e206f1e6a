// The blocking part of one photo's processing: the stored photo is unscrambled into its plain
// working copy <stem>.tmp.jpg, decoded, run through the preprocessing chain, and the working
// image is written as <stem>.pp.jpg beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "preprocess/records.h"
#include "processing/decode_budget.h"
#include "processing/job.h"

namespace zelvor_app {

// Largest decoded image accepted, in bytes (the photo's full size, whatever size it is decoded at).
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = 536870912;

// Shortest longer side a photo decoded at reduced size keeps: twice the longest side the chain
// keeps (`max_side`), so that a page cut from a spread, or a document that fills half of the
// photo, still reaches the working image at its full resolution.
inline constexpr std::uint64_t REDUCED_DECODE_MIN_SIDE = 2ull * vxr_core::preprocess::PreprocessOptions{}.max_side;

// The photo's path with its extension replaced: "3fa9c2d1.jpeg" + "tmp.jpg" → "3fa9c2d1.tmp.jpg".
std::filesystem::path working_file_path(const std::filesystem::path& photo, const std::string& extension);

// The decoded size a JPEG or PNG header promises (width × height × channels × bytes per
// sample, saturating), or none when the header cannot be read. The channels are those the
// decoder produces: for a PNG, grey with alpha and any image with a tRNS chunk other than grey
// decode to four.
std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes);

// A stored photo decoded for recognition.
struct DecodedPhoto {
  cv::Mat image;                  // as the decoder yields it, turned upright; empty when not decoded
  std::string problem;            // why it could not be decoded (a log text), empty when decoded
  std::string damage;             // why a decoded photo is incomplete (a log text), empty when whole
  DecodeBudget::Grant full_size;  // the image's bytes counted against the budget given
};

// Decodes `bytes` with the decoder of the stored photo's own format, told by its lower-cased
// `extension` ("png" PNG, anything else JPEG), keeping the pixel layout the decoder yields. Refused
// with a `problem` when the bytes are not of that format (the text says what they are: a PDF,
// text, another image format), when the header cannot be read, or when it promises more than
// MAX_DECODED_IMAGE_BYTES decoded (checked before any pixel is decoded), or when the decoder
// fails. A JPEG cut short decodes with its missing rows grey and says so in `damage`. A JPEG's EXIF
// orientation (all eight values) is applied.
// A photo whose full-size image and a step's copy beside it would need more than the whole
// budget of full-size working memory (FULL_SIZE_PHOTO_BUDGET_BYTES) is decoded at a whole
// fraction of each side, never held at full size: the smallest fraction that fits the budget,
// but none that takes the longer side below REDUCED_DECODE_MIN_SIDE (then the smallest image
// that keeps it). A JPEG by libjpeg's scaled decode at 1/2, 1/4 or 1/8, a PNG row by row with
// each pixel the mean of the block it covers (vxr_core::preprocess::decode_png_reduced).
// With a `budget`, the bytes of the image as it is decoded are acquired from it before decoding
// and held in `full_size` (released on a failure). The encoded bytes are freed before the call
// returns; when `file` names a file holding the same bytes, a photo decoded at reduced size is
// read from it, its bytes freed before it waits for the budget. Thread-safe.
DecodedPhoto decode_photo(std::string bytes, const std::string& extension, DecodeBudget* budget = nullptr,
                          const std::filesystem::path& file = {});

// Ending of the working image made without the enhancement chain: "<stem>.plain.tmp.jpg". Like
// the working copy it ends in "tmp.jpg", so it is never taken for a stored photo and an
// interrupted run's leftover is removed with the working copies.
inline constexpr const char* PLAIN_WORKING_IMAGE_EXTENSION = "plain.tmp.jpg";

// `options` with every stage of the enhancement chain switched off (smoothing, illumination,
// luma equalisation, sharpening, highlight compression); every other step as given.
vxr_core::preprocess::PreprocessOptions without_enhancement_chain(vxr_core::preprocess::PreprocessOptions options);

// Runs the whole task; none when anything failed (the working copy is then removed), after one
// log line naming the photo and the cause (unreadable, not decodable and why, the working image
// not written); a photo decoded with grey fill for a missing end is one warning line. The working
// image is written as the photo's name with `image_extension` ("pp.jpg": <stem>.pp.jpg). Never
// throws for bad input; an exception from elsewhere (out of memory, a failing write) passes
// through, and the working copy is removed then too. Thread-safe: two tasks never work on the
// same photo.
std::optional<PreprocessedImage> preprocess_image_task(const std::filesystem::path& photo,
                                                       const vxr_core::preprocess::PreprocessOptions& options,
                                                       const std::string& image_extension = "pp.jpg");

}  // namespace zelvor_app
