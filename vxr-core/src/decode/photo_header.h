// What a photo's first bytes and headers say before any pixel is decoded: its format, the size
// and pixel layout its JPEG frame header or PNG image header promises with what its decoder
// holds beside the image, whether a PNG's chunks fit its file, and whether a JPEG ends before
// its image data does. Pure functions over the encoded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vxr_core::decode {

// Largest side a PNG may declare: libpng's own limit, which the PNG decoder sets.
inline constexpr std::uint32_t MAX_PNG_SIDE = 1000000;

// Largest ancillary PNG chunk (text, palettes, calibration, profiles...) accepted, in bytes of
// chunk data; also the most libpng may allocate for one chunk in the PNG decoder.
inline constexpr std::uint32_t MAX_PNG_ANCILLARY_CHUNK_BYTES = 4u << 20;

// What a header promises the decoder will yield: the size and the pixel layout, and how the
// image is coded where that makes its decoder hold more than the image it yields.
struct PromisedImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 0;
  std::uint64_t sample_bytes = 0;
  // A JPEG coded in several scans (progressive, or with its components in scans of their own):
  // libjpeg keeps every DCT coefficient of the image from the first scan to the last, these
  // bytes (64 coefficients of two bytes per block of each component, its blocks rounded up to
  // whole units of its sampling), whatever size it decodes the image at. 0 for any other JPEG
  // and for a PNG.
  std::uint64_t coefficient_bytes = 0;
  // A JPEG's APP1 segments (EXIF, XMP) before its end-of-image marker, scans included, in bytes
  // of segment data: the JPEG decoder keeps every one whole while it decodes, to look for the
  // EXIF orientation among them. 0 for a PNG.
  std::uint64_t app1_bytes = 0;
  // A PNG whose rows come in Adam7's seven passes, each spread over the whole image.
  bool interlaced = false;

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
// The segments are walked on to the first scan header, which tells whether the components come
// in one scan: when it cannot be found or read, the image counts as coded in several scans.
std::optional<PromisedImage> jpeg_promise(std::string_view bytes);

// The image a PNG's IHDR promises, with the channels the decoder produces: grey stays one
// channel (its tRNS is dropped), colour and palette become three channels, or four with a tRNS
// chunk before the image data, and grey with alpha and colour with alpha become four; 16-bit
// samples stay two bytes. None when the IHDR cannot be read.
std::optional<PromisedImage> png_promise(std::string_view bytes);

// Why a PNG is refused before it is decoded, or empty: a side over MAX_PNG_SIDE, a chunk whose
// declared length runs past the end of the file, or an ancillary chunk over
// MAX_PNG_ANCILLARY_CHUNK_BYTES (libpng allocates such chunks whole, at their declared length,
// before it reads them). Every chunk up to IEND is walked; the text names the chunk and the byte
// it starts at. The bytes must begin with the PNG signature and an IHDR (png_promise).
std::string png_chunk_problem(std::string_view bytes);

// Whether a JPEG ends before its image data does: no end-of-image marker after the first scan
// (scan data never holds 0xFF 0xD9, its 0xFF bytes are stuffed). libjpeg decodes such a file and
// fills the missing rows grey.
bool jpeg_cut_short(std::string_view bytes);

// The decoded size a JPEG or PNG header promises (width × height × channels × bytes per
// sample, saturating), or none when the header cannot be read. The channels are those the
// decoder produces (see png_promise).
std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes);

}  // namespace vxr_core::decode
