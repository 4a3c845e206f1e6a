/*
 * Walks a JPEG's segments up to the first scan, takes the orientation from the first Exif APP1
 * payload, and separately turns decoded pixels by such a value. Parsing never fails outwardly:
 * damage or absence yields 1, which the turning step passes through unchanged. Every TIFF read
 * goes through a bounds-checked reader whose byte order is set from the payload's first two bytes.
 */
#include "decode/exif_orientation.h"

#include <cstdint>

#include <opencv2/core.hpp>

#include "decode/photo_header.h"

namespace vxr_core::decode {

namespace {

constexpr std::uint16_t ORIENTATION_TAG = 0x0112;
constexpr std::uint16_t TIFF_SHORT = 3;

struct TiffReader {
  std::string_view tiff;  // from the byte-order mark on
  bool little = false;

  bool u16(std::size_t at, std::uint16_t& out) const {
    if (at + 2 > tiff.size()) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(tiff.data() + at);
    out = little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& out) const {
    std::uint16_t a = 0, b = 0;
    if (!u16(at, a) || !u16(at + 2, b)) return false;
    // Each half is already in file order, so only their places differ: bytes 08 00 00 00 read
    // little-endian give a = 8, b = 0, hence 8.
    out = little ? (static_cast<std::uint32_t>(b) << 16) | a : (static_cast<std::uint32_t>(a) << 16) | b;
    return true;
  }
};

// The orientation in one EXIF payload (after "Exif\0\0"), 1 when absent or damaged.
int orientation_in_exif(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  TiffReader r{tiff, false};
  if (tiff.compare(0, 2, "II") == 0) {
    r.little = true;
  } else if (tiff.compare(0, 2, "MM") != 0) {
    return 1;
  }
  std::uint16_t magic = 0;
  std::uint32_t ifd = 0;
  if (!r.u16(2, magic) || magic != 42 || !r.u32(4, ifd)) return 1;
  std::uint16_t count = 0;
  if (!r.u16(ifd, count)) return 1;
  for (std::uint32_t k = 0; k < count; ++k) {
    // Entries are 12 bytes each after the two-byte count: with ifd = 8, entry 1 starts at 22.
    // Widening first keeps a large offset from wrapping in 32 bits.
    const std::size_t entry = static_cast<std::size_t>(ifd) + 2 + 12 * static_cast<std::size_t>(k);
    std::uint16_t tag = 0, type = 0, value = 0;
    std::uint32_t n = 0;
    // A single SHORT sits in the first two bytes of the four-byte value field in either byte
    // order, so reading 16 bits at +8 suffices.
    if (!r.u16(entry, tag) || !r.u16(entry + 2, type) || !r.u32(entry + 4, n) || !r.u16(entry + 8, value)) return 1;
    if (tag != ORIENTATION_TAG) continue;
    if (type != TIFF_SHORT || n != 1 || value < 1 || value > 8) return 1;
    return value;
  }
  return 1;
}

}  // namespace

int jpeg_exif_orientation(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (b.size() < 4 || p[0] != 0xFF || p[1] != 0xD8) return 1;
  for (std::size_t i = next_jpeg_segment(b, 2); i != std::string_view::npos;) {
    const unsigned char marker = p[i + 1];
    if (marker == 0xDA || marker == 0xD9) return 1;  // the scan starts: no EXIF came before it
    const std::size_t length = (static_cast<std::size_t>(p[i + 2]) << 8) | p[i + 3];
    // The length counts its own two bytes; below 2, the payload size `length - 2` would wrap.
    if (length < 2 || i + 2 + length > b.size()) return 1;
    const std::string_view payload = b.substr(i + 4, length - 2);
    // The explicit size 6 keeps the two NULs in the comparison; APP1 segments with other content
    // are stepped over.
    if (marker == 0xE1 && payload.size() >= 6 && payload.compare(0, 6, std::string_view("Exif\0\0", 6)) == 0) {
      return orientation_in_exif(payload.substr(6));
    }
    i = next_jpeg_segment(b, i + 2 + length);
  }
  return 1;
}

cv::Mat apply_exif_orientation(cv::Mat image, int orientation) {
  if (image.empty()) return image;
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(image, out, 1);
      break;
    case 3:
      cv::flip(image, out, -1);
      break;
    case 4:
      cv::flip(image, out, 0);
      break;
    case 5:
      cv::transpose(image, out);
      break;
    case 6:
      cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
      break;
    // Transverse is a transpose plus a half turn: in a W-wide, H-high image, row r, column c lands
    // at row W-1-c, column H-1-r.
    case 7:
      cv::transpose(image, out);
      image.release();
      cv::flip(out, out, -1);
      return out;
    case 8:
      cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    default:
      return image;
  }
  return out;
}

}  // namespace vxr_core::decode
