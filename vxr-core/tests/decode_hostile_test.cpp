// Photos made to cost far more memory than they weigh: each is refused before any pixel is
// decoded, with its reason, or decoded within what the budget of full-size working memory
// counts for it. What a decode really holds is measured as the rise of the process's peak
// resident size while it runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/budget.h"
#include "decode/decode_photo.h"
#include "decode/photo_header.h"
#include "decode/png_decoder.h"
#include "hostile_photos.h"
#include "kardelo_test/temp_dir.h"

namespace vxr_core::decode {
namespace {

namespace fs = std::filesystem;
using hostile_photos::png_chunk;

constexpr std::uint64_t MIB = 1 << 20;

// A figure of /proc/self/status ("VmHWM", "VmRSS"), in bytes.
std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoull(line.substr(key.size() + 1)) * 1024;
  }
  return 0;
}

// How far the process's peak resident size rises above its resident size while `work` runs. The
// peak is first brought down to the present size (clear_refs); where the kernel refuses that, the
// rise is measured from the old peak and can only come out lower.
std::uint64_t peak_rise(const std::function<void()>& work) {
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = std::max(status_bytes("VmHWM"), status_bytes("VmRSS"));
  work();
  const std::uint64_t after = status_bytes("VmHWM");
  return after > before ? after - before : 0;
}

// What a decode may hold beyond what the budget counts: the decoders' rows and tables, the
// allocator's own pages. The address sanitizer adds a byte of its shadow for every eight bytes
// allocated, which the bound for a large decode allows for as well.
constexpr std::uint64_t SLACK = 16 * MIB;

TEST(PhotoHeader, EveryPngChunkIsWalkedToTheEnd) {
  const std::string png = hostile_photos::black_grey_png();
  const std::string big_text = png_chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(4 * MIB - 8, 'x'));
  const struct {
    const char* what;
    std::string bytes;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"the plain image", png, ""},
      {"a text chunk of 4 MiB exactly", hostile_photos::with_chunk_after_header(png, big_text), ""},
      {"a text chunk one byte over 4 MiB",
       hostile_photos::with_chunk_after_header(png, png_chunk("tEXt", std::string(4 * MIB + 1, 'x'))),
       "its ancillary tEXt chunk at byte 33 holds 4194305 bytes, over the limit of 4194304 for such a chunk"},
      {"a private ancillary chunk over the limit",
       hostile_photos::with_chunk_after_header(png, png_chunk("prVt", std::string(5 * MIB, 'x'))),
       "its ancillary prVt chunk at byte 33 holds 5242880 bytes, over the limit of 4194304 for such a chunk"},
      {"image data cut short", png.substr(0, png.size() - 20),
       "its IDAT chunk at byte 33 declares " + std::to_string(png.size() - 57) + " bytes, past the end of the file (" +
           std::to_string(png.size() - 20) + " bytes)"},
      {"a chunk type of no letters", hostile_photos::with_chunk_after_header(png, "\x7F\xFF\xFF\xFF\x01\x02\x03\x04"),
       "its 0x01020304 chunk at byte 33 declares 2147483647 bytes, past the end of the file (553 bytes)"},
      {"anything after the end chunk", png + std::string("\x7F\xFF\xFF\xFFtEXt", 8), ""},
      {"a side over the limit",
       [&] {
         std::string wide = png;
         wide.replace(16, 4, hostile_photos::be32(1000001));
         return wide;
       }(),
       "its header declares 1000001 x 600 pixels, over the limit of 1000000 on a side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(png_chunk_problem(c.bytes), c.problem);
  }
  for (const std::string& type : hostile_photos::runaway_chunk_types()) {
    SCOPED_TRACE(type);
    const std::string runaway = hostile_photos::png_with_runaway_chunk(type);
    ASSERT_EQ(runaway.size(), 556u);
    EXPECT_EQ(png_chunk_problem(runaway),
              "its " + type + " chunk at byte 33 declares 2147483647 bytes, past the end of the file (556 bytes)");
  }
}

// The header check refuses them before the decoder is reached; the decoder itself, reached
// directly at full size and row by row at a reduction, from memory and from a file, skips the
// chunk without allocating what it declares.
TEST(HostilePhotos, ARunawayAncillaryChunkIsRefusedAndNeverAllocated) {
  kardelo_test::TempDir dir;
  for (const std::string& type : hostile_photos::runaway_chunk_types()) {
    SCOPED_TRACE(type);
    const std::string runaway = hostile_photos::png_with_runaway_chunk(type);
    const fs::path file = dir.path() / (type + ".png");
    std::ofstream(file, std::ios::binary) << runaway;
    DecodeBudget budget(UINT64_MAX);
    const std::uint64_t rise = peak_rise([&] {
      const DecodedPhoto decoded = decode_photo(runaway, "png", &budget, file);
      EXPECT_TRUE(decoded.image.empty());
      EXPECT_EQ(decoded.problem,
                "its " + type + " chunk at byte 33 declares 2147483647 bytes, past the end of the file (556 bytes)");
      for (const int factor : {1, 2}) {
        EXPECT_TRUE(decode_png(runaway, factor).empty()) << "factor " << factor;
        EXPECT_TRUE(decode_png_file(file, factor).empty()) << "factor " << factor;
      }
    });
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_LT(rise, SLACK);
  }
}

// Ancillary chunks within the file are skipped unread by the decoder: a large text chunk, and
// twenty compressed text chunks that would inflate to 7 MB each, cost nothing and change no
// pixel.
TEST(HostilePhotos, TheDecoderSkipsAncillaryChunksWithoutKeepingThem) {
  const std::string png = hostile_photos::black_grey_png();
  const cv::Mat plain = decode_png(png);
  ASSERT_EQ(plain.size(), cv::Size(800, 600));
  std::string inflating;
  const std::string z = hostile_photos::zlib_zeros(7000000);
  for (int i = 0; i < 20; ++i) inflating += png_chunk("zTXt", std::string("Comment\0\0", 9) + z);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a text chunk of 5 MiB",
       hostile_photos::with_chunk_after_header(png, png_chunk("tEXt", std::string(5 * MIB, 'x')))},
      {"twenty compressed texts of 7 MB", hostile_photos::with_chunk_after_header(png, inflating)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int factor : {1, 3}) {
      cv::Mat decoded;
      const std::uint64_t rise = peak_rise([&] { decoded = decode_png(c.bytes, factor); });
      EXPECT_LT(rise, SLACK) << "factor " << factor;
      ASSERT_FALSE(decoded.empty()) << "factor " << factor;
      EXPECT_EQ(cv::norm(decoded, factor == 1 ? plain : cv::Mat::zeros(decoded.size(), CV_8UC1), cv::NORM_INF), 0);
    }
  }
}

// libjpeg holds the whole image's coefficients while it decodes a JPEG coded in several scans,
// whatever size it yields: 13000 × 13000 declares 1 GB of them at 4:4:4 and 507 MB at 4:2:0,
// beside the image at half its size; both are over the limit of a decode and refused unread.
TEST(HostilePhotos, AProgressiveJpegDeclaringAHugeImageIsRefusedByItsCoefficients) {
  const struct {
    const char* what;
    bool full_chroma;
    std::uint64_t coefficients;
  } cases[] = {
      {"4:4:4", true, 3ull * 1625 * 1625 * 128},
      {"4:2:0", false, 1626ull * 1626 * 128 + 2ull * 813 * 813 * 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string jpeg = hostile_photos::progressive_jpeg_declaring(13000, c.full_chroma);
    ASSERT_FALSE(jpeg.empty());
    const std::optional<PromisedImage> promised = jpeg_promise(jpeg);
    ASSERT_TRUE(promised.has_value());
    EXPECT_EQ(promised->coefficient_bytes, c.coefficients);
    DecodeBudget budget(UINT64_MAX);
    const std::uint64_t rise = peak_rise([&] {
      const DecodedPhoto decoded = decode_photo(jpeg, "jpg", &budget);
      EXPECT_TRUE(decoded.image.empty());
      EXPECT_EQ(
          decoded.problem,
          "its header promises a JPEG coded in several scans whose decoder holds every coefficient of the image (" +
              std::to_string(c.coefficients) + " bytes) beside 126750000 bytes decoded, over the limit of " +
              "536870912");
    });
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_LT(rise, SLACK);
  }
}

// What the header walk counts for each way a JPEG's scans can come: one scan of every component
// holds no coefficients; progressive coding, or components in scans of their own, hold them all.
TEST(PhotoHeader, AJpegInSeveralScansCountsItsCoefficients) {
  cv::Mat colour(48, 40, CV_8UC3, cv::Scalar(10, 120, 200));
  std::vector<unsigned char> baseline, progressive, grey;
  ASSERT_TRUE(cv::imencode(".jpg", colour, baseline));
  ASSERT_TRUE(cv::imencode(".jpg", colour, progressive, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(48, 40, CV_8UC1, cv::Scalar(90)), grey, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  std::string separate(baseline.begin(), baseline.end());
  const std::size_t sos = separate.find("\xFF\xDA");
  ASSERT_NE(sos, std::string::npos);
  separate[sos + 4] = 1;  // the first scan names one component of three
  // 4:2:0: luma 6 × 5 blocks rounded to 6 × 6 (whole units of 2 × 2), each chroma plane 3 × 3.
  const std::uint64_t colour_coefficients = (6 * 6 + 2 * 3 * 3) * 128;
  const struct {
    const char* what;
    std::string bytes;
    std::uint64_t coefficients;
  } cases[] = {
      {"baseline, one scan", std::string(baseline.begin(), baseline.end()), 0},
      {"progressive", std::string(progressive.begin(), progressive.end()), colour_coefficients},
      {"components in scans of their own", separate, colour_coefficients},
      {"progressive grey", std::string(grey.begin(), grey.end()), 5 * 6 * 128},
      {"no scan header", std::string(baseline.begin(), baseline.begin() + static_cast<std::ptrdiff_t>(sos)),
       colour_coefficients},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<PromisedImage> promised = jpeg_promise(c.bytes);
    ASSERT_TRUE(promised.has_value());
    EXPECT_EQ(promised->coefficient_bytes, c.coefficients);
  }
}

// A grey page drawn at `side` × `side`, with edges for the coder to keep.
cv::Mat grey_page(int side) {
  cv::Mat page(side, side, CV_8UC1, cv::Scalar(235));
  for (int y = 64; y + 48 < side; y += 160) cv::rectangle(page, cv::Rect(64, y, side - 128, 48), cv::Scalar(20), -1);
  return page;
}

// Decoded within what the budget counts: a progressive grey JPEG of 6000 × 6000 (36 MB decoded,
// 72 MB of coefficients, decoded whole and counted as both), an interlaced grey PNG of
// 10000 × 10000 (decoded at half its size, 25 MB, with sums of 100 MB for the whole result),
// read from its file as a run reads it, and a small JPEG carrying 39 MB of APP1 segments, which
// its decoder keeps while it decodes.
TEST(HostilePhotos, ADecodeHoldsNoMoreThanTheBudgetCountsForIt) {
  kardelo_test::TempDir dir;
  std::vector<unsigned char> encoded;
  ASSERT_TRUE(cv::imencode(".jpg", grey_page(6000), encoded, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
  const std::string progressive(encoded.begin(), encoded.end());
  const std::string interlaced = hostile_photos::interlaced_black_png(10000, 10000);
  encoded.clear();
  ASSERT_TRUE(cv::imencode(".jpg", grey_page(64), encoded));
  std::string segments = std::string(encoded.begin(), encoded.end());
  const std::string exif_segment = "\xFF\xE1\xFF\xFF" + std::string("Exif\0\0", 6) + std::string(65527, 'x');
  for (int i = 0; i < 600; ++i) segments.insert(2, exif_segment);
  const fs::path interlaced_file = dir.path() / "interlaced.png";
  std::ofstream(interlaced_file, std::ios::binary) << interlaced;
  const struct {
    const char* what;
    const std::string& bytes;
    const char* extension;
    fs::path file;
    cv::Size size;
    std::uint64_t counted;  // the image and what its decoder holds beside it
  } cases[] = {
      // First, while the process has freed nothing the decode could take again.
      {"JPEG with 600 APP1 segments", segments, "jpg", {}, {64, 64}, 64ull * 64 + 600ull * 65533},
      {"progressive JPEG", progressive, "jpg", {}, {6000, 6000}, 36000000ull + 750ull * 750 * 128},
      {"interlaced PNG", interlaced, "png", interlaced_file, {5000, 5000}, 25000000ull + 25000000ull * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.counted, FULL_SIZE_PHOTO_BUDGET_BYTES);
    DecodeBudget budget(UINT64_MAX);
    DecodedPhoto decoded;
    std::string bytes = c.bytes;  // handed over as a run hands a photo over: its copy is not the decoder's
    const std::uint64_t rise =
        peak_rise([&] { decoded = decode_photo(std::move(bytes), c.extension, &budget, c.file); });
    ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
    EXPECT_EQ(decoded.image.size(), c.size);
    EXPECT_EQ(budget.in_use(), c.counted);
    EXPECT_LE(rise, c.counted + c.counted / 8 + SLACK);
  }
}

}  // namespace
}  // namespace vxr_core::decode
