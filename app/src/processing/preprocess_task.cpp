#include "processing/preprocess_task.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "common/file_pieces.h"
#include "common/image_codecs.h"
#include "common/log.h"
#include "preprocess/exif_orientation.h"
#include "preprocess/png_reduced.h"
#include "preprocess/preprocess.h"
#include "processing/decode_budget.h"
#include "project/scrambled_store.h"
#include "text/ascii.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

std::uint32_t be16(const unsigned char* p) { return (static_cast<std::uint32_t>(p[0]) << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }

// What a header promises the decoder will yield: the size and the pixel layout.
struct PromisedImage {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint64_t channels = 0;
  std::uint64_t sample_bytes = 0;

  // Decoded bytes at 1/`factor` of each side (the decoders round a side up), saturating: a
  // header can never wrap round to a small promise.
  std::uint64_t bytes(std::uint64_t factor = 1) const {
    const unsigned __int128 total = static_cast<unsigned __int128>((width + factor - 1) / factor) *
                                    ((height + factor - 1) / factor) * channels * sample_bytes;
    return total > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(total);
  }
};

std::optional<PromisedImage> jpeg_promise(std::string_view b) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  // Stray bytes between segments (a segment shorter than its content, as some cameras write
  // APP1) are skipped up to the next marker, as libjpeg itself does; so is a stuffed 0xFF 0x00.
  for (std::size_t i = vxr_core::preprocess::next_jpeg_segment(b, 2); i != std::string_view::npos;) {
    const unsigned char marker = p[i + 1];
    const std::uint32_t length = be16(p + i + 2);
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (i + 10 > b.size()) return std::nullopt;
      const std::uint64_t precision = p[i + 4];
      return PromisedImage{be16(p + i + 7), be16(p + i + 5), p[i + 9], precision > 8 ? 2u : 1u};
    }
    if (length < 2) return std::nullopt;
    i = vxr_core::preprocess::next_jpeg_segment(b, i + 2 + length);
  }
  return std::nullopt;
}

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

// The decoder returns what IMREAD_UNCHANGED makes of the PNG: grey stays one channel (its tRNS
// is dropped), colour and palette become three channels, or four with a tRNS chunk, and grey
// with alpha and colour with alpha become four; 16-bit samples stay two bytes.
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

bool is_png(std::string_view b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0; }
bool is_jpeg(std::string_view b) { return b.size() >= 3 && b.compare(0, 3, "\xFF\xD8\xFF") == 0; }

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

// What the first bytes of a file that is not of the expected format look like, for the log.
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

// Whether a JPEG ends before its image data does: no end-of-image marker after the first scan
// (scan data never holds 0xFF 0xD9, its 0xFF bytes are stuffed). libjpeg decodes such a file and
// fills the missing rows grey.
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

// How many times smaller, on each side, a photo is decoded: 1 (full size) unless the full-size
// photo and a step's copy beside it would need more than the whole budget of full-size working
// memory. Then the smallest reduction the decoder offers (for a PNG any whole number, for a JPEG
// libjpeg's 2, 4 or 8) that fits the budget, or failing that the largest one that keeps the
// longer side at REDUCED_DECODE_MIN_SIDE or more: the chain scales the photo down further anyway.
std::uint64_t decode_reduction(const PromisedImage& promised, bool png) {
  if (preprocessing_bytes(promised.bytes()) <= FULL_SIZE_PHOTO_BUDGET_BYTES) return 1;
  const std::uint64_t longer = std::max(promised.width, promised.height);
  const std::uint64_t largest = png ? vxr_core::preprocess::MAX_PNG_REDUCTION : 8;
  std::uint64_t chosen = 1;
  for (std::uint64_t factor = 2; factor <= largest; factor = png ? factor + 1 : factor * 2) {
    if ((longer + factor - 1) / factor < REDUCED_DECODE_MIN_SIDE) break;
    chosen = factor;
    if (preprocessing_bytes(promised.bytes(factor)) <= FULL_SIZE_PHOTO_BUDGET_BYTES) break;
  }
  return chosen;
}

// OpenCV's flags for libjpeg's scaled decode (the DCT yields the smaller image directly, the
// photo is never decoded whole), keeping the layout IMREAD_UNCHANGED gives (grey stays grey,
// every other JPEG becomes BGR); the EXIF orientation is applied by the caller.
int reduced_jpeg_flags(std::uint64_t factor, bool grey) {
  int flags = factor == 2 ? cv::IMREAD_REDUCED_GRAYSCALE_2
                          : (factor == 4 ? cv::IMREAD_REDUCED_GRAYSCALE_4 : cv::IMREAD_REDUCED_GRAYSCALE_8);
  if (!grey) flags |= cv::IMREAD_COLOR;
  return flags | cv::IMREAD_IGNORE_ORIENTATION;
}

}  // namespace

DecodedPhoto decode_photo(std::string bytes, const std::string& extension, DecodeBudget* budget, const fs::path& file) {
  DecodedPhoto out;
  const bool want_png = extension == "png";
  const char* format = want_png ? "PNG" : "JPEG";
  if (want_png ? !is_png(bytes) : !is_jpeg(bytes)) {
    out.problem = std::string("not a ") + format + " image: " + what_the_bytes_are(bytes);
    return out;
  }
  const std::optional<PromisedImage> promised = want_png ? png_promise(bytes) : jpeg_promise(bytes);
  if (!promised) {
    out.problem = std::string("the ") + format + " header cannot be read";
    return out;
  }
  if (promised->bytes() > MAX_DECODED_IMAGE_BYTES || bytes.size() > INT_MAX) {
    out.problem = "its header promises " + std::to_string(promised->bytes()) + " bytes decoded, over the limit of " +
                  std::to_string(MAX_DECODED_IMAGE_BYTES);
    return out;
  }
  const std::uint64_t factor = decode_reduction(*promised, want_png);
  const bool cut_short = !want_png && jpeg_cut_short(bytes);
  const int orientation = want_png ? 1 : vxr_core::preprocess::jpeg_exif_orientation(bytes);
  // A photo this large is read from its file: its encoded bytes (a stored photo can be 128 MiB)
  // are freed before it waits for the budget, and never held beside its pixels.
  const bool from_file = factor > 1 && !file.empty();
  if (from_file) std::string().swap(bytes);
  // From the decode until the chain has scaled the photo down, its full-size images (the photo
  // and a step's copy beside it) count against the budget of the whole process.
  if (budget) out.full_size = budget->acquire(preprocessing_bytes(promised->bytes(factor)));
  try {
    if (factor == 1) {
      // The decoder only reads its input; the header takes no copy of the bytes.
      const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
      out.image = vxr_core::io::decode_image(encoded, cv::IMREAD_UNCHANGED);
    } else if (from_file) {
      out.image = want_png
                      ? vxr_core::preprocess::decode_png_file_reduced(file, static_cast<int>(factor))
                      : vxr_core::io::read_image(file.string(), reduced_jpeg_flags(factor, promised->channels == 1));
    } else if (want_png) {
      out.image = vxr_core::preprocess::decode_png_reduced(bytes, static_cast<int>(factor));
    } else {
      const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
      out.image = vxr_core::io::decode_image(encoded, reduced_jpeg_flags(factor, promised->channels == 1));
    }
  } catch (const cv::Exception&) {
    out.image.release();
  }
  std::string().swap(bytes);  // the encoded photo is no longer needed: free it, not just empty it
  if (out.image.empty()) {
    out.full_size.release();
    out.problem = std::string("the ") + format + " decoder refused its data (damaged or unsupported coding)";
    return out;
  }
  if (!want_png) {
    if (cut_short) out.damage = "the file ends before its image data does; the missing part is grey";
    // Stored as the camera held it: turned the way every viewer shows the photo.
    out.image = vxr_core::preprocess::apply_exif_orientation(std::move(out.image), orientation);
  }
  return out;
}

namespace {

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

std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes) {
  std::optional<PromisedImage> promised;
  if (is_png(bytes)) promised = png_promise(bytes);
  if (is_jpeg(bytes)) promised = jpeg_promise(bytes);
  if (!promised) return std::nullopt;
  return promised->bytes();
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
                                                       const std::string& image_extension) {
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
  DecodedPhoto decoded = decode_photo(std::move(*bytes), lower_extension(photo), &full_size_photo_budget(), tmp_path);
  if (decoded.image.empty()) {
    vxr_core::log_error("photo %s failed: it cannot be decoded: %s", shown.c_str(), decoded.problem.c_str());
    return std::nullopt;
  }
  if (!decoded.damage.empty()) vxr_core::log_warn("photo %s is damaged: %s", shown.c_str(), decoded.damage.c_str());
  auto output = vxr_core::preprocess::preprocess_document(std::move(decoded.image), options);
  decoded.full_size.release();

  std::vector<unsigned char> jpeg;
  bool encoded = false;
  try {
    encoded = vxr_core::io::encode_image(".jpg", to_bgr8(output.image), jpeg,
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
