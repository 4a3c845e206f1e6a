#include "decode/photo_header.h"

#include <algorithm>
#include <vector>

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

// A JPEG component's sampling factors.
struct JpegComponent {
  unsigned h = 1;
  unsigned v = 1;
};

std::uint64_t round_up(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

// What libjpeg's whole-image coefficient buffer takes for `frame`: for each component, its 8 × 8
// blocks (its share of the image by its sampling, rounded up to whole blocks and then to whole
// units of its sampling) of 64 two-byte coefficients, saturating.
std::uint64_t coefficient_bytes(const PromisedImage& frame, const std::vector<JpegComponent>& components) {
  unsigned h_max = 1, v_max = 1;
  for (const JpegComponent& c : components) {
    h_max = std::max(h_max, c.h);
    v_max = std::max(v_max, c.v);
  }
  unsigned __int128 total = 0;
  for (const JpegComponent& c : components) {
    const std::uint64_t across = round_up((frame.width * c.h + h_max * 8 - 1) / (h_max * 8), c.h);
    const std::uint64_t down = round_up((frame.height * c.v + v_max * 8 - 1) / (v_max * 8), c.v);
    total += static_cast<unsigned __int128>(across) * down * 128;
  }
  return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
}

// The data of every APP1 segment up to the end-of-image marker. Scan data holds no marker (its
// 0xFF bytes are stuffed), so the walk steps over it as over stray bytes.
std::uint64_t app1_bytes(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  std::uint64_t total = 0;
  for (std::size_t i = next_jpeg_segment(b, 2); i != std::string_view::npos;) {
    const unsigned char marker = p[i + 1];
    if (marker == 0xD9) break;
    const std::uint32_t length = be16(p + i + 2);
    if (length < 2) break;
    if (marker == 0xE1) total += std::min<std::uint64_t>(length - 2, b.size() - i - 4);
    i = next_jpeg_segment(b, i + 2 + length);
  }
  return total;
}

// A chunk's type as the log shows it: its four letters, or its bytes in hexadecimal when they
// are not all letters.
std::string chunk_type_text(std::string_view type) {
  bool letters = true;
  for (const char c : type) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (letters) return std::string(type);
  static const char* HEX = "0123456789ABCDEF";
  std::string text = "0x";
  for (const unsigned char c : type) {
    text += HEX[c >> 4];
    text += HEX[c & 0x0F];
  }
  return text;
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
  std::optional<PromisedImage> frame;
  bool several_scans = true;  // until the first scan header says otherwise
  std::vector<JpegComponent> components;
  // Stray bytes between segments (a segment shorter than its content, as some cameras write
  // APP1) are skipped up to the next marker, as libjpeg itself does; so is a stuffed 0xFF 0x00.
  for (std::size_t i = next_jpeg_segment(b, 2); i != std::string_view::npos;) {
    const unsigned char marker = p[i + 1];
    const std::uint32_t length = be16(p + i + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof && !frame) {
      if (i + 10 > b.size()) return std::nullopt;
      const std::uint64_t precision = p[i + 4];
      frame = PromisedImage{be16(p + i + 7), be16(p + i + 5), p[i + 9], precision > 8 ? 2u : 1u};
      const bool progressive = (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
      // A frame header cut off before its last component counts every component at full
      // resolution, the most they can hold.
      const bool whole = i + 10 + 3 * static_cast<std::size_t>(p[i + 9]) <= b.size();
      for (std::size_t c = 0; c < p[i + 9]; ++c) {
        const unsigned sampling = whole ? p[i + 11 + 3 * c] : 0x11;
        components.push_back({std::max(1u, sampling >> 4), std::max(1u, sampling & 0x0Fu)});
      }
      if (progressive) break;
    } else if (marker == 0xDA) {
      // The first scan: libjpeg keeps the whole image's coefficients unless it holds every
      // component of the frame.
      if (frame && i + 4 < b.size()) several_scans = p[i + 4] < frame->channels;
      break;
    } else if (marker == 0xD9) {
      break;
    }
    if (length < 2) break;
    i = next_jpeg_segment(b, i + 2 + length);
  }
  if (frame && several_scans) frame->coefficient_bytes = coefficient_bytes(*frame, components);
  if (frame) frame->app1_bytes = app1_bytes(b);
  return frame;
}

std::optional<PromisedImage> png_promise(std::string_view b) {
  if (b.size() < 33 || b.compare(12, 4, "IHDR") != 0) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::uint64_t depth = p[24], colour = p[25];
  std::uint64_t channels = 1;
  if (colour == 2 || colour == 3) channels = png_has_transparency_chunk(b) ? 4 : 3;
  if (colour == 4 || colour == 6) channels = 4;
  // Dimensions of up to 2^32 - 1 each: bytes() takes the product in 128 bits.
  PromisedImage promised{be32(p + 16), be32(p + 20), channels, depth > 8 ? 2u : 1u};
  promised.interlaced = p[28] == 1;
  return promised;
}

std::string png_chunk_problem(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::uint32_t width = be32(p + 16), height = be32(p + 20);
  if (width > MAX_PNG_SIDE || height > MAX_PNG_SIDE) {
    return "its header declares " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, over the limit of " + std::to_string(MAX_PNG_SIDE) + " on a side";
  }
  for (std::size_t i = 8; i + 8 <= b.size();) {
    const std::uint64_t length = be32(p + i);
    const std::string type = chunk_type_text(b.substr(i + 4, 4));
    const std::string where = " chunk at byte " + std::to_string(i);
    if (12 + length > b.size() - i) {
      return "its " + type + where + " declares " + std::to_string(length) + " bytes, past the end of the file (" +
             std::to_string(b.size()) + " bytes)";
    }
    const bool ancillary = (p[i + 4] & 0x20) != 0;
    if (ancillary && length > MAX_PNG_ANCILLARY_CHUNK_BYTES) {
      return "its ancillary " + type + where + " holds " + std::to_string(length) + " bytes, over the limit of " +
             std::to_string(MAX_PNG_ANCILLARY_CHUNK_BYTES) + " for such a chunk";
    }
    if (b.compare(i + 4, 4, "IEND") == 0) break;
    i += 12 + length;
  }
  return {};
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
