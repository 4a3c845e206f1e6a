// Every PNG photo is decoded here, at full size or straight to a fraction of its size, row by
// row, so that a photo far larger than the working image it becomes (a scan of 13000 × 13000 px
// is 483 MiB decoded) is never held at full size. The only user of libpng.
//
// libpng is held to limits of its own: no side over MAX_PNG_SIDE, no chunk allocation over
// MAX_PNG_ANCILLARY_CHUNK_BYTES, and the ancillary chunks other than tRNS (texts, palettes,
// calibrations, profiles), which the decoded pixels do not depend on, skipped unread rather than
// allocated, decompressed and kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <opencv2/core.hpp>

#include "decode/photo_header.h"

namespace vxr_core::decode {

// Largest reduction: the sums behind one pixel of the result (factor² samples of up to 16 bits)
// stay within 32 bits.
inline constexpr int MAX_PNG_REDUCTION = 64;

// Decodes the PNG `png` at 1/`factor` of each side (1 ≤ factor ≤ MAX_PNG_REDUCTION): the result is
// ⌈width / factor⌉ × ⌈height / factor⌉, each of its pixels the mean, rounded to nearest, of the
// factor × factor block of the image it covers (the blocks at the right and bottom edges hold
// what is left of the image); at factor 1 the image itself. The pixel layout is the one OpenCV's
// IMREAD_UNCHANGED gives the same file: grey stays one channel (a tRNS chunk is dropped), colour
// and palette become BGR, or BGRA with a tRNS chunk, grey with alpha and colour with alpha become
// BGRA; 16-bit samples stay 16 bits, fewer than 8 become 8. Besides the result, only a few rows
// are held, except that an interlaced PNG decoded at a reduction, whose passes each cover the
// whole image, holds sums for the whole result (png_decoder_buffer_bytes). Empty when the data
// cannot be decoded (not a PNG, damaged, cut short, CRC errors in critical chunks, over the
// limits above) or the factor is out of range; libpng's warnings are dropped. Thread-safe;
// throws only std::bad_alloc.
cv::Mat decode_png(std::string_view png, int factor = 1);

// The same, reading the PNG from `file` through a buffer of 8192 bytes; empty as well when the
// file cannot be opened or read.
cv::Mat decode_png_file(const std::filesystem::path& file, int factor = 1);

// Bytes decode_png holds beside its result while it decodes the PNG `promised` at 1/`factor`:
// for an interlaced PNG at a reduction, the sums of the whole result (four bytes for each of its
// samples); otherwise none worth counting (a few rows). Saturating.
std::uint64_t png_decoder_buffer_bytes(const PromisedImage& promised, std::uint64_t factor);

}  // namespace vxr_core::decode
