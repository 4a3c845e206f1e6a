/*
 * Chooses the order in which to try turning a page image and writes a turned copy as a JPEG. The
 * order comes from the image's proportions, taken from given sizes or from a reduced decode of the
 * file. Writing decodes the file in full colour, turns it and encodes it in memory before storing
 * it. Undecodable images and OpenCV exceptions become a default order or an empty answer.
 */
#include "processing/turned_image.h"

#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "common/atomic_file.h"
#include "decode/image_codecs.h"

namespace zelvor_app {

namespace {

// Quality of the turned image: high, since the engine reads it once more.
constexpr int TURNED_JPEG_QUALITY = 95;

int rotate_code(PageTurn turn) {
  switch (turn) {
    case PageTurn::QuarterClockwise:
      return cv::ROTATE_90_CLOCKWISE;
    case PageTurn::QuarterCounterClockwise:
      return cv::ROTATE_90_COUNTERCLOCKWISE;
    default:
      return cv::ROTATE_180;
  }
}

}  // namespace

std::array<PageTurn, 3> turns_to_try(int width, int height) {
  if (height > width) return {PageTurn::QuarterClockwise, PageTurn::QuarterCounterClockwise, PageTurn::Half};
  return {PageTurn::Half, PageTurn::QuarterClockwise, PageTurn::QuarterCounterClockwise};
}

std::array<PageTurn, 3> turns_to_try(const std::filesystem::path& pp_path) {
  try {
    // Only the proportions matter, so an eighth-size grey decode is enough: 1600 × 2400 becomes
    // 200 × 300, still higher than wide.
    const cv::Mat image = vxr_core::decode::read_image(pp_path.string(), cv::IMREAD_REDUCED_GRAYSCALE_8);
    if (!image.empty()) return turns_to_try(image.cols, image.rows);
  } catch (const cv::Exception&) {
  }
  // Reached after an empty decode or an exception; height 0 is not above width 1, so the half turn
  // comes first.
  return turns_to_try(1, 0);
}

cv::Mat turn_image(cv::Mat image, PageTurn turn) {
  cv::Mat turned;
  cv::rotate(image, turned, rotate_code(turn));
  image.release();
  return turned;
}

std::optional<std::filesystem::path> write_turned_image(const std::filesystem::path& pp_path,
                                                        const std::filesystem::path& out_path, PageTurn turn) {
  std::vector<unsigned char> jpeg;
  try {
    const cv::Mat image = vxr_core::decode::read_image(pp_path.string(), cv::IMREAD_COLOR);
    if (image.empty()) return std::nullopt;
    if (!vxr_core::decode::encode_image(".jpg", turn_image(image, turn), jpeg,
                                        {cv::IMWRITE_JPEG_QUALITY, TURNED_JPEG_QUALITY}))
      return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  // Nothing touches out_path before this point, so a failed decode or encode leaves an existing
  // file there unchanged.
  if (!vxr_core::io::write_file_atomic(out_path,
                                       std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())))
    return std::nullopt;
  return out_path;
}

}  // namespace zelvor_app
