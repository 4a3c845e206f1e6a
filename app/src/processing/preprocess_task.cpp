#include "processing/preprocess_task.h"

#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/log.h"
#include "decode/budget.h"
#include "decode/decode_photo.h"
#include "decode/image_codecs.h"
#include "preprocess/preprocess.h"
#include "project/scrambled_store.h"
#include "text/ascii.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return vxr_core::text::ascii_lower(ext);
}

// Owns the plain working copy of a photo while the task runs: removes it when the task ends
// without handing it on.
class WorkingCopyOwner {
 public:
  explicit WorkingCopyOwner(fs::path path) : path_(std::move(path)) {}
  ~WorkingCopyOwner() {
    if (!kept_) remove_working_copy(path_);
  }
  WorkingCopyOwner(const WorkingCopyOwner&) = delete;
  WorkingCopyOwner& operator=(const WorkingCopyOwner&) = delete;
  // The copy is handed on: the recognition of the photo removes it.
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool kept_ = false;
};

// The working image as 8-bit three-channel colour, whatever layout the chain produced.
cv::Mat to_bgr8(const cv::Mat& image) {
  cv::Mat eight = image;
  if (image.depth() != CV_8U) image.convertTo(eight, CV_8U, image.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
  cv::Mat bgr;
  switch (eight.channels()) {
    case 1:
      cv::cvtColor(eight, bgr, cv::COLOR_GRAY2BGR);
      break;
    case 4:
      cv::cvtColor(eight, bgr, cv::COLOR_BGRA2BGR);
      break;
    default:
      bgr = eight;
      break;
  }
  return bgr;
}

}  // namespace

fs::path working_file_path(const fs::path& photo, const std::string& extension) {
  std::string name = photo.filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name != "..") name.erase(dot);
  return photo.parent_path() / (name + "." + extension);
}

vxr_core::preprocess::PreprocessOptions without_enhancement_chain(vxr_core::preprocess::PreprocessOptions options) {
  options.bilateral = false;
  options.illumination = false;
  options.clahe_clip = 0.0;
  options.sharpen_amount = 0.0f;
  options.highlight = false;
  return options;
}

std::optional<PreprocessedImage> preprocess_image_task(const fs::path& photo,
                                                       const vxr_core::preprocess::PreprocessOptions& options,
                                                       const std::string& image_extension,
                                                       std::optional<PageTurn> turn) {
  const std::string shown = vxr_core::shown(photo);
  auto bytes = vxr_core::project::read_encrypted(photo);
  if (!bytes.ok()) {
    vxr_core::log_error("photo %s failed: it cannot be read: %s", shown.c_str(), bytes.message().c_str());
    return std::nullopt;
  }
  const fs::path tmp_path = working_file_path(photo, "tmp.jpg");
  // The plain copy goes on every path that does not hand it to the recognition, exceptions
  // (out of memory, a failing step) included; a partly written copy too.
  WorkingCopyOwner tmp_owner(tmp_path);
  if (auto copied = vxr_core::io::write_file_plain(tmp_path, *bytes); !copied) {
    vxr_core::log_error("photo %s failed: its working copy cannot be written: %s", shown.c_str(),
                        copied.message().c_str());
    return std::nullopt;
  }
  const fs::path pp_path = working_file_path(photo, image_extension);

  // The decode takes the encoded photo over and frees it as soon as it is no longer needed.
  vxr_core::decode::DecodedPhoto decoded = vxr_core::decode::decode_photo(
      std::move(*bytes), lower_extension(photo), &vxr_core::decode::full_size_photo_budget(), tmp_path);
  if (decoded.image.empty()) {
    vxr_core::log_error("photo %s failed: it cannot be decoded: %s", shown.c_str(), decoded.problem.c_str());
    return std::nullopt;
  }
  if (!decoded.damage.empty()) vxr_core::log_warn("photo %s is damaged: %s", shown.c_str(), decoded.damage.c_str());
  if (turn) decoded.image = turn_image(std::move(decoded.image), *turn);
  auto output = vxr_core::preprocess::preprocess_document(std::move(decoded.image), options);
  decoded.full_size.release();

  std::vector<unsigned char> jpeg;
  bool encoded = false;
  try {
    encoded = vxr_core::decode::encode_image(".jpg", to_bgr8(output.image), jpeg,
                                             {cv::IMWRITE_JPEG_QUALITY, options.jpeg_quality});
  } catch (const cv::Exception&) {
    encoded = false;
  }
  if (!encoded) {
    vxr_core::log_error("photo %s failed: its working image cannot be encoded", shown.c_str());
    return std::nullopt;
  }
  // Written to a temporary name and renamed, so a failed write never leaves a partial image.
  if (auto written = vxr_core::io::write_file_atomic(
          pp_path, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
      !written) {
    vxr_core::log_error("photo %s failed: its working image cannot be written: %s", shown.c_str(),
                        written.message().c_str());
    return std::nullopt;
  }
  tmp_owner.keep();
  return PreprocessedImage{tmp_path, pp_path, output.doc_class, output.score};
}

}  // namespace zelvor_app
