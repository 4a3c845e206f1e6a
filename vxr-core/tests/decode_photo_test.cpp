// Decoding a stored photo for recognition: the EXIF orientation turns it the way viewers show it,
// a JPEG that libjpeg reads is not refused by the header check, every photo that cannot be
// decoded (or decodes damaged) says why, headers promise what the decoders produce, and a photo
// too large for the budget of full-size working memory is decoded at reduced size with its
// picture intact.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/decode_photo.h"
#include "decode/exif_orientation.h"
#include "decode/photo_header.h"
#include "drawn_pages.h"

namespace vxr_core::decode {
namespace {

// 48 × 32 pixels in four flat quarters (BGR): red top left, green top right, blue bottom left,
// white bottom right. Every turn and mirror moves the quarters somewhere else.
cv::Mat upright_quarters() {
  cv::Mat image(32, 48, CV_8UC3);
  image(cv::Rect(0, 0, 24, 16)).setTo(cv::Scalar(0, 0, 255));
  image(cv::Rect(24, 0, 24, 16)).setTo(cv::Scalar(0, 255, 0));
  image(cv::Rect(0, 16, 24, 16)).setTo(cv::Scalar(255, 0, 0));
  image(cv::Rect(24, 16, 24, 16)).setTo(cv::Scalar(255, 255, 255));
  return image;
}

// The pixels a camera stores for an upright scene under `orientation`: the inverse of what a
// viewer applies (every value is its own inverse except the quarter turns 6 and 8).
cv::Mat as_stored(const cv::Mat& upright, int orientation) {
  cv::Mat out;
  switch (orientation) {
    case 2:
      cv::flip(upright, out, 1);
      return out;
    case 3:
      cv::flip(upright, out, -1);
      return out;
    case 4:
      cv::flip(upright, out, 0);
      return out;
    case 5:
      cv::transpose(upright, out);
      return out;
    case 6:
      cv::rotate(upright, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      return out;
    case 7:
      cv::transpose(upright, out);
      cv::flip(out, out, -1);
      return out;
    case 8:
      cv::rotate(upright, out, cv::ROTATE_90_CLOCKWISE);
      return out;
    default:
      return upright.clone();
  }
}

std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// An APP1 "Exif" segment whose IFD0 holds the orientation tag (big-endian TIFF), or, with
// `little`, the same in little-endian byte order. `declared_cut` shortens the length the segment
// declares, leaving that many of its bytes stray after it.
std::string exif_segment(unsigned orientation, bool little = false, unsigned declared_cut = 0) {
  auto u16 = [little](unsigned v) {
    return little ? std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)} : be16(v);
  };
  auto u32 = [&](unsigned v) { return little ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF); };
  std::string tiff = std::string(little ? "II" : "MM") + u16(42) + u32(8);
  tiff += u16(2);                                                     // two entries
  tiff += u16(0x010F) + u16(2) + u32(4) + std::string("Cam", 4);      // Make, inline ASCII
  tiff += u16(0x0112) + u16(3) + u32(1) + u16(orientation) + u16(0);  // Orientation
  tiff += u32(0);
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  return "\xFF\xE1" + be16(static_cast<unsigned>(payload.size() + 2 - declared_cut)) + payload;
}

// `jpeg` with `segment` placed after its APP0 segment (or after SOI when there is none).
std::string with_segment(const std::vector<unsigned char>& jpeg, const std::string& segment) {
  std::string bytes(jpeg.begin(), jpeg.end());
  std::size_t at = 2;
  if (static_cast<unsigned char>(bytes[2]) == 0xFF && static_cast<unsigned char>(bytes[3]) == 0xE0) {
    at = 4 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5]));
  }
  return bytes.insert(at, segment);
}

std::vector<unsigned char> encode_jpeg(const cv::Mat& image) {
  std::vector<unsigned char> jpeg;
  EXPECT_TRUE(cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
  return jpeg;
}

// The colour at the centre of each quarter of `image`, within a JPEG's error of `expected`.
void expect_quarters(const cv::Mat& image, const cv::Mat& expected) {
  ASSERT_EQ(image.size(), expected.size());
  ASSERT_EQ(image.type(), expected.type());
  const int w = image.cols, h = image.rows;
  for (const cv::Point at : {cv::Point(w / 4, h / 4), cv::Point(3 * w / 4, h / 4), cv::Point(w / 4, 3 * h / 4),
                             cv::Point(3 * w / 4, 3 * h / 4)}) {
    const cv::Vec3b got = image.at<cv::Vec3b>(at), want = expected.at<cv::Vec3b>(at);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 40) << "at " << at << " channel " << c;
  }
}

TEST(PhotoDecode, EveryExifOrientationIsTurnedUpright) {
  const cv::Mat upright = upright_quarters();
  for (bool little : {false, true}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE((little ? "II orientation " : "MM orientation ") + std::to_string(orientation));
      const std::string photo =
          with_segment(encode_jpeg(as_stored(upright, orientation)), exif_segment(orientation, little));
      EXPECT_EQ(jpeg_exif_orientation(photo), orientation);
      const DecodedPhoto decoded = decode_photo(photo, "jpg");
      ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
      EXPECT_TRUE(decoded.damage.empty()) << decoded.damage;
      expect_quarters(decoded.image, upright);
    }
  }
}

// Values outside 1 to 8, a tag of the wrong type, no EXIF at all and a PNG leave the pixels as
// stored.
TEST(PhotoDecode, OrientationsThatMeanNothingLeaveThePixelsAsStored) {
  const cv::Mat stored = upright_quarters();
  const std::vector<unsigned char> jpeg = encode_jpeg(stored);
  std::string wrong_type = exif_segment(6);
  wrong_type[wrong_type.size() - 16 + 3] = 4;  // the orientation entry's type: LONG, not SHORT
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no EXIF", std::string(jpeg.begin(), jpeg.end())},
      {"orientation 0", with_segment(jpeg, exif_segment(0))},
      {"orientation 9", with_segment(jpeg, exif_segment(9))},
      {"tag of type LONG", with_segment(jpeg, wrong_type)},
      {"EXIF cut inside its header", with_segment(jpeg, "\xFF\xE1" + be16(10) + std::string("Exif\0\0MM", 8))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(jpeg_exif_orientation(c.bytes), 1);
    const DecodedPhoto decoded = decode_photo(c.bytes, "jpg");
    ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
    expect_quarters(decoded.image, stored);
  }
  EXPECT_EQ(jpeg_exif_orientation("not a jpeg"), 1);
}

// A camera that declares its APP1 segment shorter than what it wrote leaves stray bytes before
// the next marker; libjpeg skips them and decodes the photo, and so must the header check.
TEST(PhotoDecode, StrayBytesAfterAShortExifSegmentAreSkippedAsTheDecoderDoes) {
  const cv::Mat stored = upright_quarters();
  const std::string photo = with_segment(encode_jpeg(stored), exif_segment(1, false, 12));
  ASSERT_FALSE(cv::imdecode(std::vector<unsigned char>(photo.begin(), photo.end()), cv::IMREAD_UNCHANGED).empty());
  EXPECT_EQ(promised_decoded_bytes(photo), 48u * 32u * 3u);
  const DecodedPhoto decoded = decode_photo(photo, "jpg");
  ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
  expect_quarters(decoded.image, stored);
}

// A JPEG of `w` × `h` noisy pixels, large enough that cutting it leaves a real part of its scan.
std::string noisy_jpeg(int w, int h) {
  cv::Mat image(h, w, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const auto jpeg = encode_jpeg(image);
  return std::string(jpeg.begin(), jpeg.end());
}

TEST(PhotoDecode, PhotosThatCannotBeDecodedSayWhy) {
  const std::string jpeg = noisy_jpeg(64, 48);
  std::vector<unsigned char> png_bytes;
  ASSERT_TRUE(cv::imencode(".png", upright_quarters(), png_bytes));
  const std::string png(png_bytes.begin(), png_bytes.end());

  // A header promising 65500 × 65500 colour pixels (12 GB decoded): the SOF's size fields.
  std::string bomb = jpeg;
  const std::size_t sof = bomb.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  bomb.replace(sof + 5, 4, "\xFF\xDC\xFF\xDC");
  // A Huffman table whose code counts add up to far more than 256 codes.
  std::string bad_huffman = jpeg;
  const std::size_t dht = bad_huffman.find("\xFF\xC4");
  ASSERT_NE(dht, std::string::npos);
  bad_huffman.replace(dht + 5, 16, std::string(16, '\x7F'));

  const struct {
    const char* what;
    std::string bytes;
    const char* extension;
    std::string problem;
  } cases[] = {
      {"decompression bomb", bomb, "jpg",
       "its header promises " + std::to_string(65500ull * 65500 * 3) + " bytes decoded, over the limit of 536870912"},
      {"corrupt Huffman table", bad_huffman, "jpg",
       "the JPEG decoder refused its data (damaged or unsupported coding)"},
      {"text named .jpg", "name,sex\nWANG,M\n", "jpg", "not a JPEG image: it holds text"},
      {"PDF named .jpeg", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "jpeg",
       "not a JPEG image: it holds a PDF document"},
      {"PNG named .jpg", png, "jpg", "not a JPEG image: it holds a PNG image"},
      {"JPEG named .png", jpeg, "png", "not a PNG image: it holds a JPEG image"},
      {"binary named .jpg", std::string("\x00\x01\x02\x03\x04", 5), "jpg",
       "not a JPEG image: its first bytes are of no image format"},
      {"JPEG start only", jpeg.substr(0, 3), "jpg", "the JPEG header cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedPhoto decoded = decode_photo(c.bytes, c.extension);
    EXPECT_TRUE(decoded.image.empty());
    EXPECT_EQ(decoded.problem, c.problem);
  }
}

// A JPEG cut short decodes (libjpeg fills the missing rows grey) and is reported damaged; the
// whole file is not.
TEST(PhotoDecode, ATruncatedJpegDecodesButIsReportedDamaged) {
  const std::string whole = noisy_jpeg(160, 120);
  const DecodedPhoto complete = decode_photo(whole, "jpg");
  ASSERT_FALSE(complete.image.empty());
  EXPECT_TRUE(complete.damage.empty());
  const DecodedPhoto cut = decode_photo(whole.substr(0, whole.size() * 6 / 10), "jpg");
  ASSERT_FALSE(cut.image.empty()) << cut.problem;
  EXPECT_EQ(cut.image.size(), cv::Size(160, 120));
  EXPECT_EQ(cut.damage, "the file ends before its image data does; the missing part is grey");
}

using fixtures::drawn_page;
using fixtures::encoded;

// Mean absolute difference of two images of the same size and type.
double mean_difference(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  cv::absdiff(a.reshape(1), b.reshape(1), diff);
  return cv::mean(diff)[0];
}

// What the budget of full-size working memory is measured against: a photo and a step's copy.
constexpr std::uint64_t BUDGET = FULL_SIZE_PHOTO_BUDGET_BYTES;

TEST(PhotoDecode, APhotoTooLargeForTheBudgetIsDecodedReducedWithItsPictureIntact) {
  const struct {
    const char* what;
    cv::Mat page;
    const char* ext;
    bool over_budget;  // the photo and a step's copy at full size would exceed the budget
    cv::Size decoded;  // the size decode_photo gives
    double tolerance;  // mean difference from the drawn page scaled by area averaging
  } cases[] = {
      // 103 MB decoded, 207 MB with a step copy: over the budget; half of each side fits.
      {"PNG of 8200 x 4200", drawn_page({8200, 4200}), ".png", true, {4100, 2100}, 0.01},
      {"JPEG of 8200 x 4200", drawn_page({8200, 4200}), ".jpg", true, {4100, 2100}, 1.5},
      {"grey JPEG of 14200 x 7200", drawn_page({14200, 7200}, CV_8UC1), ".jpg", true, {7100, 3600}, 1.5},
      // 108 MB decoded, over the budget, but half of 6000 px would be below the shortest longer
      // side a reduced decode keeps: decoded whole.
      {"JPEG of 6000 x 6000", drawn_page({6000, 6000}), ".jpg", true, {6000, 6000}, 0.0},
      // A 12-megapixel phone photo fits the budget beside another: decoded whole.
      {"JPEG of 4032 x 3024", drawn_page({4032, 3024}), ".jpg", false, {4032, 3024}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = encoded(c.page, c.ext);
    const std::string extension = c.ext + 1;
    const std::uint64_t full_bytes = c.page.total() * c.page.elemSize();
    EXPECT_EQ(promised_decoded_bytes(bytes), full_bytes);
    EXPECT_EQ(full_bytes * FULL_SIZE_WORKING_COPIES > BUDGET, c.over_budget);

    DecodeBudget budget(UINT64_MAX);
    const DecodedPhoto decoded = decode_photo(bytes, extension, &budget);
    ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
    EXPECT_EQ(decoded.image.size(), c.decoded);
    EXPECT_EQ(decoded.image.type(), c.page.type());
    const std::uint64_t decoded_bytes = decoded.image.total() * decoded.image.elemSize();
    EXPECT_EQ(budget.in_use(), decoded_bytes * FULL_SIZE_WORKING_COPIES);
    if (c.decoded != c.page.size()) {
      EXPECT_LE(decoded_bytes * FULL_SIZE_WORKING_COPIES, BUDGET);
      EXPECT_GE(std::max(c.decoded.width, c.decoded.height), static_cast<int>(REDUCED_DECODE_MIN_SIDE));
      // The drawn page scaled down by area averaging (the PNG is lossless; the JPEG adds its own
      // small error to libjpeg's scaling).
      cv::Mat scaled;
      cv::resize(c.page, scaled, c.decoded, 0, 0, cv::INTER_AREA);
      EXPECT_LE(mean_difference(decoded.image, scaled), c.tolerance);
      // The squares, the bar and the grey block are where they were, at half the size.
      const cv::Mat grey = c.page.channels() == 1 ? decoded.image : [&] {
        cv::Mat g;
        cv::cvtColor(decoded.image, g, cv::COLOR_BGR2GRAY);
        return g;
      }();
      EXPECT_LT(grey.at<std::uint8_t>(128 + 16, 128 + 16), 40);                              // inside the first square
      EXPECT_GT(grey.at<std::uint8_t>(128 + 16, 128 + 48), 215);                             // between two squares
      EXPECT_LT(grey.at<std::uint8_t>(c.decoded.height / 2 + 24, c.decoded.width / 2), 40);  // the bar
      EXPECT_NEAR(grey.at<std::uint8_t>(c.decoded.height - 384, 256), 128, 6);               // the grey block
    }
  }
}

// The quarters photo enlarged to `size` (nearest neighbour, so each quarter stays flat).
cv::Mat large_quarters(cv::Size size) {
  cv::Mat out;
  cv::resize(upright_quarters(), out, size, 0, 0, cv::INTER_NEAREST);
  return out;
}

// Orientation 6 (a quarter turn) swaps the sides of the reduced image as of the whole one.
TEST(PhotoDecode, AReducedJpegIsTurnedByItsExifOrientation) {
  const cv::Mat upright = large_quarters({8200, 4200});
  const std::vector<unsigned char> stored = encode_jpeg(as_stored(upright, 6));
  const DecodedPhoto decoded = decode_photo(with_segment(stored, exif_segment(6)), "jpg");
  ASSERT_FALSE(decoded.image.empty()) << decoded.problem;
  EXPECT_EQ(decoded.image.size(), cv::Size(4100, 2100));
  expect_quarters(decoded.image, large_quarters({4100, 2100}));
}

TEST(PhotoHeader, PromisedSizes) {
  std::vector<unsigned char> jpeg, png;
  cv::imencode(".jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
  cv::imencode(".png", cv::Mat(30, 40, CV_8UC4, cv::Scalar(1, 2, 3, 4)), png);
  EXPECT_EQ(promised_decoded_bytes(std::string(jpeg.begin(), jpeg.end())), 30u * 40u * 3u);
  EXPECT_EQ(promised_decoded_bytes(std::string(png.begin(), png.end())), 30u * 40u * 4u);
  EXPECT_EQ(promised_decoded_bytes("not an image"), std::nullopt);
  // A PNG header that promises 70000 × 70000 colour pixels is refused before decoding.
  std::string huge(png.begin(), png.end());
  huge[16] = 0;
  huge[17] = 1;
  huge[18] = 0x11;
  huge[19] = 0x70;
  huge[20] = 0;
  huge[21] = 1;
  huge[22] = 0x11;
  huge[23] = 0x70;
  EXPECT_GT(*promised_decoded_bytes(huge), MAX_DECODED_IMAGE_BYTES);
}

// The bytes of a PNG as far as the decode guard reads them: signature, IHDR, the chunks given
// (type and data), then an IDAT. Checksums are left zero: the guard never reads them.
std::string png_header(std::uint32_t width, std::uint32_t height, unsigned depth, unsigned colour,
                       const std::vector<std::pair<std::string, std::string>>& chunks = {}) {
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + std::string(4, '\0');
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR", be32(width) + be32(height) + std::string{static_cast<char>(depth), static_cast<char>(colour)} +
                           std::string(3, '\0'));
  for (const auto& [type, data] : chunks) png += chunk(type, data);
  return png + chunk("IDAT", std::string(64, '\x55'));
}

TEST(PhotoHeader, PngGuardCountsWhatTheDecoderProduces) {
  const std::pair<std::string, std::string> trns{"tRNS", std::string(6, '\0')};
  const std::pair<std::string, std::string> plte{"PLTE", std::string(6, '\1')};
  const std::pair<std::string, std::string> text{"tEXt", "Comment\0x"};
  struct Case {
    const char* what;
    std::string png;
    std::uint64_t bytes_per_pixel;
  };
  const Case cases[] = {
      {"grey 8-bit", png_header(10, 10, 8, 0), 1},
      {"grey with tRNS (dropped)", png_header(10, 10, 8, 0, {trns}), 1},
      {"grey 16-bit", png_header(10, 10, 16, 0), 2},
      {"grey 1-bit (expanded)", png_header(10, 10, 1, 0), 1},
      {"colour", png_header(10, 10, 8, 2), 3},
      {"colour with tRNS after a text chunk", png_header(10, 10, 8, 2, {text, trns}), 4},
      {"colour 16-bit with tRNS", png_header(10, 10, 16, 2, {trns}), 8},
      {"palette", png_header(10, 10, 8, 3, {plte}), 3},
      {"palette with tRNS", png_header(10, 10, 8, 3, {plte, trns}), 4},
      {"grey with alpha", png_header(10, 10, 8, 4), 4},
      {"grey with alpha 16-bit", png_header(10, 10, 16, 4), 8},
      {"colour with alpha", png_header(10, 10, 8, 6), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(promised_decoded_bytes(c.png), 100u * c.bytes_per_pixel);
  }
  // Checked against the decoder itself on the layouts OpenCV can write.
  for (int type : {CV_8UC1, CV_16UC1, CV_8UC3, CV_16UC3, CV_8UC4}) {
    SCOPED_TRACE("encoded type " + std::to_string(type));
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 5, type, cv::Scalar::all(7)), png));
    const cv::Mat decoded = cv::imdecode(png, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(promised_decoded_bytes(std::string(png.begin(), png.end())), decoded.total() * decoded.elemSize());
  }
  // A grey-with-alpha header declaring 16000 x 16000 pixels decodes to 1 GB: refused unread.
  EXPECT_GT(*promised_decoded_bytes(png_header(16000, 16000, 8, 4)), MAX_DECODED_IMAGE_BYTES);
  EXPECT_GT(*promised_decoded_bytes(png_header(16000, 16000, 8, 2, {trns})), MAX_DECODED_IMAGE_BYTES);
  // The largest dimensions a header can hold never wrap round to a small promise.
  EXPECT_EQ(promised_decoded_bytes(png_header(0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6)), UINT64_MAX);
}

}  // namespace
}  // namespace vxr_core::decode
