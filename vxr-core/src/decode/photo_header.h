// What a photo's first bytes and headers say before any pixel is decoded: its format, the size
// and pixel layout its JPEG frame header or PNG image header promises, and whether a JPEG ends
// before its image data does. Pure functions over the encoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vxr_core::decode {

// What a header promises the decoder will yield: the size and the pixel layout.
struct PromisedImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 0;
  std::uint64_t sample_bytes = 0;

  // Decoded bytes at 1/`factor` of each side (the decoders round a side up), saturating: a
  // header can never wrap round to a small promise.
  std::uint64_t bytes(std::uint64_t factor = 1) const;
};

// Whether the bytes begin with the PNG signature, or with a JPEG's start-of-image marker and
// the first byte of the next marker.
bool is_png(std::string_view bytes);
bool is_jpeg(std::string_view bytes);

// What the first bytes of a file that is not of the expected format look like, for the log:
// "the file is empty", "it holds a PDF document", "it holds a PNG image", "it holds a JPEG
// image", "it holds text" or "its first bytes are of no image format".
std::string what_the_bytes_are(std::string_view bytes);

// The position, from `from` on, of the next JPEG marker that carries a segment length (0xFF, the
// marker, then the big-endian length), stepping over what libjpeg steps over: stray bytes between
// segments, fill bytes (0xFF 0xFF), a stuffed 0xFF 0x00 and the stand-alone markers (SOI, RSTn,
// TEM). std::string_view::npos when fewer than four bytes remain. Pure; the caller reads the
// length and checks it against the bytes it has.
std::size_t next_jpeg_segment(std::string_view bytes, std::size_t from);

// The image a JPEG's frame header (the first SOF segment) promises; none when no frame header
// is found before the data ends. Stray bytes between segments are skipped as libjpeg skips them.
std::optional<PromisedImage> jpeg_promise(std::string_view bytes);

// The image a PNG's IHDR promises, with the channels the decoder produces: grey stays one
// channel (its tRNS is dropped), colour and palette become three channels, or four with a tRNS
// chunk before the image data, and grey with alpha and colour with alpha become four; 16-bit
// samples stay two bytes. None when the IHDR cannot be read.
std::optional<PromisedImage> png_promise(std::string_view bytes);

// Whether a JPEG ends before its image data does: no end-of-image marker after the first scan
// (scan data never holds 0xFF 0xD9, its 0xFF bytes are stuffed). libjpeg decodes such a file and
// fills the missing rows grey.
bool jpeg_cut_short(std::string_view bytes);

// The decoded size a JPEG or PNG header promises (width × height × channels × bytes per
// sample, saturating), or none when the header cannot be read. The channels are those the
// decoder produces (see png_promise).
std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes);

}  // namespace vxr_core::decode
