// Photos made to cost a decoder far more memory than they weigh, drawn at run time for the tests
// and the pipeline benchmark: PNGs with an ancillary chunk whose declared length runs far past
// the end of the file, progressive JPEGs whose frame header declares a huge image (libjpeg keeps
// every coefficient of the image while it decodes such a file), and interlaced PNGs (Adam7 passes
// spread over the whole image) of a given size, black, whose image data is deflated by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace hostile_photos {

inline std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG chunk with its checksum.
inline std::string png_chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// Offset of the chunk after IHDR: signature (8) and IHDR (4 + 4 + 13 + 4).
inline constexpr std::size_t AFTER_IHDR = 33;

// `png` with `chunk` placed right after its IHDR.
inline std::string with_chunk_after_header(std::string png, const std::string& chunk) {
  return png.insert(AFTER_IHDR, chunk);
}

// An 800 × 600 black grey PNG (545 bytes).
inline std::string black_grey_png() {
  std::vector<unsigned char> png;
  cv::imencode(".png", cv::Mat(600, 800, CV_8UC1, cv::Scalar(0)), png, {cv::IMWRITE_PNG_COMPRESSION, 9});
  return std::string(png.begin(), png.end());
}

// The 556-byte PNG: 800 × 600 grey, then a `type` chunk that declares 2^31 − 1 bytes with 3
// bytes behind its type, then the image's own chunks.
inline std::string png_with_runaway_chunk(const std::string& type) {
  return with_chunk_after_header(black_grey_png(), be32(0x7FFFFFFFu) + type + "abc");
}

// The ancillary chunk types whose contents libpng allocates at their declared length.
inline const std::vector<std::string>& runaway_chunk_types() {
  static const std::vector<std::string> types = {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"};
  return types;
}

// A progressive colour JPEG whose frame header declares `side` × `side` pixels: a 64 × 64 noisy
// image encoded by libjpeg (4:2:0), its size fields set to `side`, and with `full_chroma` every
// component's sampling set to 1 × 1 (4:4:4). Its scans hold the small image's data only: a
// decoder reads what there is and fills the rest.
inline std::string progressive_jpeg_declaring(std::uint16_t side, bool full_chroma) {
  cv::Mat image(64, 64, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  std::vector<unsigned char> jpeg;
  cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1, cv::IMWRITE_JPEG_QUALITY, 90});
  std::string bytes(jpeg.begin(), jpeg.end());
  const std::size_t sof = bytes.find("\xFF\xC2");
  if (sof == std::string::npos) return {};
  const char hi = static_cast<char>(side >> 8), lo = static_cast<char>(side & 0xFF);
  bytes[sof + 5] = hi;  // height
  bytes[sof + 6] = lo;
  bytes[sof + 7] = hi;  // width
  bytes[sof + 8] = lo;
  if (full_chroma) {
    const int components = static_cast<unsigned char>(bytes[sof + 9]);
    for (int c = 0; c < components; ++c) bytes[sof + 11 + 3 * c] = 0x11;
  }
  return bytes;
}

// A zlib stream of `n` zero bytes in one fixed-Huffman deflate block: a literal zero, then
// copies of 258 bytes at distance 1 (13 bits each), then the rest as literals.
inline std::string zlib_zeros(std::uint64_t n) {
  std::string out = "\x78\x01";
  std::uint64_t bits = 0;
  int count = 0;
  auto put = [&](std::uint32_t value, int length) {  // least significant bit first
    for (int i = 0; i < length; ++i) {
      bits |= static_cast<std::uint64_t>((value >> i) & 1u) << count;
      if (++count == 8) {
        out += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
  };
  auto huffman = [&](std::uint32_t code, int length) {  // most significant bit first
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1u, 1);
  };
  put(1, 1);  // the last block
  put(1, 2);  // fixed Huffman codes
  std::uint64_t left = n;
  if (left > 0) {
    huffman(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    huffman(0xC5, 8);  // length 258 (symbol 285)
    huffman(0, 5);     // distance 1
  }
  for (; left > 0; --left) huffman(0x30, 8);
  huffman(0, 7);  // end of block
  if (count > 0) out += static_cast<char>(bits);
  // Adler-32 of n zeros: the sum stays 1, the sum of sums is n.
  return out + be32(static_cast<std::uint32_t>((n % 65521) << 16 | 1));
}

// An interlaced (Adam7) 8-bit grey PNG of `width` × `height`, black.
inline std::string interlaced_black_png(std::uint32_t width, std::uint32_t height) {
  static constexpr std::uint32_t X0[7] = {0, 4, 0, 2, 0, 1, 0}, Y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static constexpr std::uint32_t DX[7] = {8, 8, 4, 4, 2, 2, 1}, DY[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t raw = 0;  // every pass's rows, each a filter byte and its samples
  for (int p = 0; p < 7; ++p) {
    const std::uint64_t cols = width > X0[p] ? (width - X0[p] + DX[p] - 1) / DX[p] : 0;
    const std::uint64_t rows = height > Y0[p] ? (height - Y0[p] + DY[p] - 1) / DY[p] : 0;
    if (cols > 0) raw += rows * (1 + cols);
  }
  const std::string header = be32(width) + be32(height) + std::string("\x08\x00\x00\x00\x01", 5);
  return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", header) + png_chunk("IDAT", zlib_zeros(raw)) + png_chunk("IEND", "");
}

}  // namespace hostile_photos
