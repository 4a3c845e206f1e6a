// A PNG decoded row by row, at full size or at a fraction of it: every layout the PNG format has, plain and
// interlaced, gives the layout OpenCV's own decoder gives the same file, and each pixel is the
// exact rounded mean of the block of the full image it covers. The PNGs are written by the test
// itself (stored deflate blocks), so that every colour type, bit depth and interlacing is there.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "decode/png_decoder.h"
#include "kardelo_test/temp_dir.h"

namespace vxr_core::decode {
namespace {

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A zlib stream of stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
  std::string z = "\x78\x01";
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n == raw.size();
    z += static_cast<char>(last ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += raw.substr(at, n);
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (const unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return z + be32((b << 16) | a);
}

struct PngSpec {
  const char* what;
  unsigned depth;
  unsigned colour;  // PNG colour type: 0 grey, 2 colour, 3 palette, 4 grey + alpha, 6 colour + alpha
  bool trns = false;
};

unsigned samples_per_pixel(unsigned colour) { return colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1; }

// Sample `c` of pixel (x, y): spread over the whole range of the depth (palette: over the
// palette's 16 entries), with fine detail that a reduction has to average.
unsigned sample(const PngSpec& s, int x, int y, unsigned c) {
  const unsigned top = s.colour == 3 ? 15 : (1u << s.depth) - 1;
  const std::uint64_t v = (static_cast<std::uint64_t>(x) * 7919 + static_cast<std::uint64_t>(y) * 104729 + c * 31337 +
                           static_cast<std::uint64_t>(x) * y * 13) %
                          (top + 1);
  return static_cast<unsigned>(v);
}

// One scanline (filter byte 0, then the samples packed at the depth) of the pixels at columns
// x0, x0 + dx, ... of row y.
std::string scanline(const PngSpec& s, int width, int y, int x0, int dx) {
  std::string line(1, '\0');
  const unsigned per_pixel = samples_per_pixel(s.colour);
  unsigned bits = 0, acc = 0;
  for (int x = x0; x < width; x += dx) {
    for (unsigned c = 0; c < per_pixel; ++c) {
      const unsigned v = sample(s, x, y, c);
      if (s.depth == 16) {
        line += static_cast<char>(v >> 8);
        line += static_cast<char>(v & 0xFF);
      } else if (s.depth == 8) {
        line += static_cast<char>(v);
      } else {
        acc = (acc << s.depth) | v;
        bits += s.depth;
        if (bits == 8) {
          line += static_cast<char>(acc);
          acc = bits = 0;
        }
      }
    }
  }
  if (bits > 0) line += static_cast<char>(acc << (8 - bits));
  return line;
}

std::string write_png(const PngSpec& s, int width, int height, bool interlaced) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR", be32(width) + be32(height) +
                           std::string{static_cast<char>(s.depth), static_cast<char>(s.colour), 0, 0,
                                       static_cast<char>(interlaced ? 1 : 0)});
  if (s.colour == 3) {
    std::string palette;
    for (int i = 0; i < 16; ++i)
      palette += std::string{static_cast<char>(i * 16), static_cast<char>(255 - i * 9), static_cast<char>(i * i)};
    png += chunk("PLTE", palette);
  }
  if (s.trns) {
    if (s.colour == 3) {
      std::string alpha;
      for (int i = 0; i < 16; ++i) alpha += static_cast<char>(255 - i * 15);
      png += chunk("tRNS", alpha);
    } else {
      png += chunk("tRNS", std::string(s.colour == 2 ? 6 : 2, '\0'));
    }
  }
  std::string raw;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) raw += scanline(s, width, y, 0, 1);
  } else {
    const int start_x[] = {0, 4, 0, 2, 0, 1, 0}, start_y[] = {0, 0, 4, 0, 2, 0, 1};
    const int step_x[] = {8, 8, 4, 4, 2, 2, 1}, step_y[] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
      if (start_x[pass] >= width || start_y[pass] >= height) continue;  // an empty pass has no scanlines
      for (int y = start_y[pass]; y < height; y += step_y[pass]) {
        raw += scanline(s, width, y, start_x[pass], step_x[pass]);
      }
    }
  }
  png += chunk("IDAT", zlib_stored(raw));
  return png + chunk("IEND", "");
}

cv::Mat opencv_decode(const std::string& png) {
  return cv::imdecode(std::vector<unsigned char>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
}

// The rounded mean of each factor × factor block of `full` (edge blocks hold what is left).
cv::Mat block_means(const cv::Mat& full, int factor) {
  const int cols = (full.cols + factor - 1) / factor, rows = (full.rows + factor - 1) / factor;
  const int ch = full.channels();
  cv::Mat out(rows, cols, full.type());
  for (int by = 0; by < rows; ++by) {
    for (int bx = 0; bx < cols; ++bx) {
      for (int c = 0; c < ch; ++c) {
        std::uint64_t sum = 0, count = 0;
        for (int y = by * factor; y < std::min(full.rows, (by + 1) * factor); ++y) {
          for (int x = bx * factor; x < std::min(full.cols, (bx + 1) * factor); ++x) {
            sum +=
                full.depth() == CV_16U ? full.ptr<std::uint16_t>(y)[x * ch + c] : full.ptr<std::uint8_t>(y)[x * ch + c];
            ++count;
          }
        }
        const std::uint64_t mean = (sum + count / 2) / count;
        if (full.depth() == CV_16U) {
          out.ptr<std::uint16_t>(by)[bx * ch + c] = static_cast<std::uint16_t>(mean);
        } else {
          out.ptr<std::uint8_t>(by)[bx * ch + c] = static_cast<std::uint8_t>(mean);
        }
      }
    }
  }
  return out;
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

const PngSpec LAYOUTS[] = {
    {"grey 8-bit", 8, 0},
    {"grey 1-bit", 1, 0},
    {"grey 4-bit", 4, 0},
    {"grey 16-bit", 16, 0},
    {"grey with tRNS", 8, 0, true},
    {"colour 8-bit", 8, 2},
    {"colour 16-bit", 16, 2},
    {"colour with tRNS", 8, 2, true},
    {"palette 8-bit", 8, 3},
    {"palette 4-bit", 4, 3},
    {"palette with tRNS", 8, 3, true},
    {"grey with alpha 8-bit", 8, 4},
    {"grey with alpha 16-bit", 16, 4},
    {"colour with alpha 8-bit", 8, 6},
    {"colour with alpha 16-bit", 16, 6},
};

TEST(PngReduced, EveryLayoutGivesOpenCvsLayoutAndTheBlockMeans) {
  // Odd sizes, so that every factor leaves a partial block at the right and bottom edges, and
  // small enough for interlacing to leave some passes short.
  for (const PngSpec& spec : LAYOUTS) {
    for (const bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(spec.what) + (interlaced ? ", interlaced" : ""));
      const std::string png = write_png(spec, 37, 23, interlaced);
      const cv::Mat full = opencv_decode(png);
      ASSERT_FALSE(full.empty());
      for (const int factor : {1, 2, 3, 7, 40}) {
        SCOPED_TRACE("factor " + std::to_string(factor));
        const cv::Mat reduced = decode_png(png, factor);
        ASSERT_FALSE(reduced.empty());
        EXPECT_EQ(reduced.type(), full.type());
        EXPECT_EQ(reduced.size(), cv::Size((37 + factor - 1) / factor, (23 + factor - 1) / factor));
        EXPECT_TRUE(same_pixels(reduced, block_means(full, factor)));
      }
    }
  }
}

// Interlaced images narrower or lower than 8 px have empty passes, which libpng skips.
TEST(PngReduced, TinyInterlacedImagesWithEmptyPasses) {
  const PngSpec spec{"colour 8-bit", 8, 2};
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(1, 9), cv::Size(9, 1), cv::Size(3, 5), cv::Size(5, 3)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::string png = write_png(spec, size.width, size.height, true);
    for (const int factor : {1, 2, 4}) {
      const cv::Mat reduced = decode_png(png, factor);
      ASSERT_FALSE(reduced.empty()) << "factor " << factor;
      EXPECT_TRUE(same_pixels(reduced, block_means(opencv_decode(png), factor))) << "factor " << factor;
    }
  }
}

TEST(PngReduced, DamagedDataAndFactorsOutOfRangeGiveNothing) {
  const PngSpec spec{"colour 8-bit", 8, 2};
  const std::string png = write_png(spec, 37, 23, false);
  const std::size_t idat = png.find("IDAT");
  std::string bad_crc = png;
  bad_crc[idat + 10] = static_cast<char>(bad_crc[idat + 10] ^ 0x01);
  std::string no_end = png.substr(0, png.size() - 12);  // IEND missing: OpenCV's decoder refuses it too
  const struct {
    const char* what;
    std::string bytes;
    int factor;
  } cases[] = {
      {"cut inside the image data", png.substr(0, idat + 400), 2},
      {"image data with a wrong CRC", bad_crc, 2},
      {"no end chunk", no_end, 2},
      {"not a PNG", "\xFF\xD8\xFF\xE0 not a png at all", 2},
      {"empty", "", 2},
      {"factor 0", png, 0},
      {"factor above the largest", png, MAX_PNG_REDUCTION + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(decode_png(c.bytes, c.factor).empty());
  }
  EXPECT_TRUE(opencv_decode(no_end).empty());
  EXPECT_FALSE(decode_png(png, MAX_PNG_REDUCTION).empty());
}

TEST(PngReduced, FromAFileAsFromMemory) {
  kardelo_test::TempDir dir;
  const std::string png = write_png({"colour with alpha 16-bit", 16, 6}, 37, 23, true);
  const auto path = dir.path() / "scan.png";
  std::ofstream(path, std::ios::binary) << png;
  const cv::Mat from_file = decode_png_file(path, 3);
  ASSERT_FALSE(from_file.empty());
  EXPECT_TRUE(same_pixels(from_file, decode_png(png, 3)));
  std::ofstream(dir.path() / "cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
  EXPECT_TRUE(decode_png_file(dir.path() / "cut.png", 3).empty());
  EXPECT_TRUE(decode_png_file(dir.path() / "missing.png", 3).empty());
}

}  // namespace
}  // namespace vxr_core::decode
