#include "decode/photo_header.h"

namespace vxr_core::decode {

namespace {

std::uint32_t be16(const unsigned char* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }

// Whether a tRNS chunk comes before the image data (chunks walked from the one after IHDR; a
// chunk cut short ends the walk).
bool png_has_transparency_chunk(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t i = 33;  // signature (8) + IHDR (length 4, type 4, data 13, CRC 4)
  while (i + 8 <= b.size()) {
    const std::uint64_t length = be32(p + i);
    const std::string_view type = b.substr(i + 4, 4);
    if (type == "tRNS") return true;
    if (type == "IDAT" || type == "IEND") return false;
    i += 12 + length;
  }
  return false;
}

}  // namespace

std::uint64_t PromisedImage::bytes(std::uint64_t factor) const {
  const unsigned __int128 total = static_cast<unsigned __int128>((width + factor - 1) / factor) *
                                  ((height + factor - 1) / factor) * channels * sample_bytes;
  return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

bool is_png(std::string_view b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_jpeg(std::string_view b) { return b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

std::string what_the_bytes_are(std::string_view b) {
  if (b.empty()) return "the file is empty";
  if (b.compare(0, 5, "%PDF-") == 0) return "it holds a PDF document";
  if (is_png(b)) return "it holds a PNG image";
  if (is_jpeg(b)) return "it holds a JPEG image";
  const std::string_view head = b.substr(0, 512);
  bool text = true;
  for (const unsigned char c : head) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') text = false;
  }
  if (text) return "it holds text";
  return "its first bytes are of no image format";
}

std::size_t next_jpeg_segment(std::string_view b, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  while (i + 4 <= b.size()) {
    if (p[i] != 0xFF) {
      ++i;  // stray bytes between segments: skipped up to the next marker, as the decoder does
      continue;
    }
    const unsigned char marker = p[i + 1];
    if (marker == 0xFF || marker == 0x00) {
      ++i;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

std::optional<PromisedImage> jpeg_promise(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  // Stray bytes between segments (a segment shorter than its content, as some cameras write
  // APP1) are skipped up to the next marker, as libjpeg itself does; so is a stuffed 0xFF 0x00.
  for (std::size_t i = next_jpeg_segment(b, 2); i != std::string_view::npos;) {
    const unsigned char marker = p[i + 1];
    const std::uint32_t length = be16(p + i + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 10 > b.size()) return std::nullopt;
      const std::uint64_t precision = p[i + 4];
      return PromisedImage{be16(p + i + 7), be16(p + i + 5), p[i + 9], precision > 8 ? 2u : 1u};
    }
    if (length < 2) return std::nullopt;
    i = next_jpeg_segment(b, i + 2 + length);
  }
  return std::nullopt;
}

std::optional<PromisedImage> png_promise(std::string_view b) {
  if (b.size() < 33 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::uint64_t depth = p[24], colour = p[25];
  std::uint64_t channels = 1;
  if (colour == 2 || colour == 3) channels = png_has_transparency_chunk(b) ? 4 : 3;
  if (colour == 4 || colour == 6) channels = 4;
  // Dimensions of up to 2^32 - 1 each: bytes() takes the product in 128 bits.
  return PromisedImage{be32(p + 16), be32(p + 20), channels, depth > 8 ? 2u : 1u};
}

bool jpeg_cut_short(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t i = 2;
  std::size_t scan = std::string_view::npos;
  while (i + 4 <= b.size()) {
    if (p[i] != 0xFF || p[i + 1] == 0xFF || p[i + 1] == 0x00) {
      ++i;
      continue;
    }
    const unsigned char marker = p[i + 1];
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    if (marker == 0xDA) {
      scan = i;
      break;
    }
    i += 2 + be16(p + i + 2);
  }
  if (scan == std::string_view::npos) return true;
  return b.find("\xFF\xD9", scan) == std::string_view::npos;
}

std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes) {
  std::optional<PromisedImage> promised;
  if (is_png(bytes)) promised = png_promise(bytes);
  if (is_jpeg(bytes)) promised = jpeg_promise(bytes);
  if (!promised) return std::nullopt;
  return promised->bytes();
}

}  // namespace vxr_core::decode
