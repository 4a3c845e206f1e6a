// One reading of a working image by the PP-OCR engine: decode, RGB, text lines, document rules.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "decode/image_codecs.h"
#include "engine/ppocr/ppocr_engine.h"
#include "engine/rules/rules.h"

namespace vxr_core::engine::ppocr {

// The extension is checked before the file is touched, so an unsupported name fails without any
// reading. Every failure after the read names the path in its message.
Result<cv::Mat> decode_rgb_image(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which
  // non-ASCII bytes of a name can give. ".JPG" becomes ".jpg" and passes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext != ".jpg" && ext != ".jpeg" && ext != ".png") {
    return make_error("cannot decode image " + path + ": the file-name extension names no supported format");
  }
  auto bytes = io::read_file(path);
  if (!bytes) return bytes.error();
  cv::Mat bgr;
  try {
    // This header only borrows the file's bytes, so they must stay alive and unmoved until
    // decoding ends.
    const cv::Mat raw(1, static_cast<int>(bytes->size()), CV_8UC1, bytes->data());
    // IMREAD_COLOR gives three 8-bit channels: alpha dropped, grey expanded, 16-bit scaled down.
    bgr = decode::decode_image(raw, cv::IMREAD_COLOR);
  } catch (const cv::Exception& e) {
    return make_error("cannot decode image " + path + ": " + e.what());
  }
  if (bgr.empty())
    return make_error("cannot decode image " + path + ": the content is not a valid " + ext.substr(1) + " image");
  // The encoded bytes are let go before the RGB copy is allocated, which keeps the memory peak
  // lower; the matrix that pointed into them is already out of scope.
  bytes->clear();
  bytes->shrink_to_fit();
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

EngineResult read_document_fields(const PpocrEngine& engine, const std::string& image_path, std::uint8_t detected_type,
                                  std::uint8_t forced_type) {
  std::vector<std::string> lines;
  std::vector<LineBox> boxes;
  std::vector<std::size_t> unread_lines;
  {
    auto rgb = decode_rgb_image(image_path);
    if (!rgb) return RecognitionError::other(rgb.message());
    auto read = ppocr_read_lines(engine, *rgb);
    if (!read) return RecognitionError::other(read.message());
    lines.reserve(read->size());
    boxes.reserve(read->size());
    for (ReadLine& line : *read) {
      // The index is taken before the push, so it is the line's own position in both lists: an
      // unread third line records 2.
      if (line.unread) unread_lines.push_back(lines.size());
      lines.push_back(std::move(line.text));
      boxes.push_back({line.box.x0, line.box.y0, line.box.x1, line.box.y1});
    }
  }  // the RGB image is released before the rules run
  return fields_from_lines(lines, detected_type, forced_type, boxes, unread_lines);
}

// The second image and the confidence have no influence on the result.
EngineResult PpocrEngine::recognize(const std::string& image_path, const std::string& /*second_image_path*/,
                                    std::uint8_t detected_type, float /*confidence*/, std::uint8_t forced_type) {
  return read_document_fields(*this, image_path, detected_type, forced_type);
}

}  // namespace vxr_core::engine::ppocr
