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

}  // namespace

std::optional<std::filesystem::path> write_turned_image(const std::filesystem::path& pp_path,
                                                        const std::filesystem::path& out_path) {
  std::vector<unsigned char> jpeg;
  try {
    const cv::Mat image = vxr_core::decode::read_image(pp_path.string(), cv::IMREAD_COLOR);
    if (image.empty()) return std::nullopt;
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_180);
    if (!vxr_core::decode::encode_image(".jpg", turned, jpeg, {cv::IMWRITE_JPEG_QUALITY, TURNED_JPEG_QUALITY}))
      return std::nullopt;
  } catch (const cv::Exception&) {
    return std::nullopt;
  }
  if (!vxr_core::io::write_file_atomic(out_path,
                                       std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())))
    return std::nullopt;
  return out_path;
}

}  // namespace zelvor_app
