#include "decode/decode_photo.h"

#include <algorithm>
#include <climits>

#include "decode/exif_orientation.h"
#include "decode/image_codecs.h"
#include "decode/photo_header.h"
#include "decode/png_decoder.h"

namespace vxr_core::decode {

namespace {

// What the decoder holds beside the image it yields, decoding `promised` at 1/`factor` of each
// side: a JPEG's whole-image coefficients and its APP1 segments (at any factor), an interlaced
// PNG's sums. Saturating.
std::uint64_t decoder_bytes(const PromisedImage& promised, bool png, std::uint64_t factor) {
  if (png) return png_decoder_buffer_bytes(promised, factor);
  return promised.coefficient_bytes > UINT64_MAX - promised.app1_bytes
             ? UINT64_MAX
             : promised.coefficient_bytes + promised.app1_bytes;
}

// What preprocessing `promised` at 1/`factor` counts against the budget.
std::uint64_t counted_bytes(const PromisedImage& promised, bool png, std::uint64_t factor) {
  return preprocessing_bytes(promised.bytes(factor), decoder_bytes(promised, png, factor));
}

// How many times smaller, on each side, a photo is decoded: 1 (full size) unless the full-size
// photo and a step's copy beside it (or what its decoder holds, when more) would need more than
// the whole budget of full-size working memory. Then the smallest reduction the decoder offers
// (for a PNG any whole number, for a JPEG libjpeg's 2, 4 or 8) that fits the budget, or failing
// that the largest one that keeps the longer side at REDUCED_DECODE_MIN_SIDE or more: the chain
// scales the photo down further anyway.
std::uint64_t decode_reduction(const PromisedImage& promised, bool png) {
  if (counted_bytes(promised, png, 1) <= FULL_SIZE_PHOTO_BUDGET_BYTES) return 1;
  const std::uint64_t longer = std::max(promised.width, promised.height);
  const std::uint64_t largest = png ? MAX_PNG_REDUCTION : 8;
  std::uint64_t chosen = 1;
  for (std::uint64_t factor = 2; factor <= largest; factor = png ? factor + 1 : factor * 2) {
    if ((longer + factor - 1) / factor < REDUCED_DECODE_MIN_SIDE) break;
    chosen = factor;
    if (counted_bytes(promised, png, factor) <= FULL_SIZE_PHOTO_BUDGET_BYTES) break;
  }
  return chosen;
}

// Why a photo whose decode would hold more than MAX_DECODED_IMAGE_BYTES at once is refused, or
// empty: its full-size image, or the image at the size it is decoded at and what its decoder
// holds beside it.
std::string over_the_limit(const PromisedImage& promised, bool png, std::uint64_t factor) {
  const std::string limit = ", over the limit of " + std::to_string(MAX_DECODED_IMAGE_BYTES);
  if (promised.bytes() > MAX_DECODED_IMAGE_BYTES) {
    return "its header promises " + std::to_string(promised.bytes()) + " bytes decoded" + limit;
  }
  const std::uint64_t image = promised.bytes(factor), beside = decoder_bytes(promised, png, factor);
  if (beside <= MAX_DECODED_IMAGE_BYTES && image <= MAX_DECODED_IMAGE_BYTES - beside) return {};
  const std::string decoded = " beside " + std::to_string(image) + " bytes decoded";
  if (png) {
    return "its header promises an interlaced PNG whose decoder holds sums for the whole image (" +
           std::to_string(beside) + " bytes)" + decoded + limit;
  }
  std::string held;
  if (promised.coefficient_bytes > 0) {
    held = "a JPEG coded in several scans whose decoder holds every coefficient of the image (" +
           std::to_string(promised.coefficient_bytes) + " bytes)";
  } else {
    held = "a JPEG whose decoder holds";
  }
  if (promised.app1_bytes > 0) {
    held += std::string(promised.coefficient_bytes > 0 ? " and" : "") + " its APP1 segments (" +
            std::to_string(promised.app1_bytes) + " bytes)";
  }
  return "its header promises " + held + decoded + limit;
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

DecodedPhoto decode_photo(std::string bytes, const std::string& extension, DecodeBudget* budget,
                          const std::filesystem::path& file) {
  DecodedPhoto out;
  const bool want_png = extension == "png";
  const char* format = want_png ? "PNG" : "JPEG";
  if (want_png ? !is_png(bytes) : !is_jpeg(bytes)) {
    out.problem = std::string("not a ") + format + " image: " + what_the_bytes_are(bytes);
    return out;
  }
  if (want_png) {
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) {
      out.problem = "the PNG header cannot be read";
      return out;
    }
    if (std::string problem = png_chunk_problem(bytes); !problem.empty()) {
      out.problem = std::move(problem);
      return out;
    }
  }
  const std::optional<PromisedImage> promised = want_png ? png_promise(bytes) : jpeg_promise(bytes);
  if (!promised) {
    out.problem = std::string("the ") + format + " header cannot be read";
    return out;
  }
  if (bytes.size() > INT_MAX) {
    out.problem =
        "its file holds " + std::to_string(bytes.size()) + " bytes, over the limit of " + std::to_string(INT_MAX);
    return out;
  }
  const std::uint64_t factor = decode_reduction(*promised, want_png);
  if (std::string problem = over_the_limit(*promised, want_png, factor); !problem.empty()) {
    out.problem = std::move(problem);
    return out;
  }
  const bool cut_short = !want_png && jpeg_cut_short(bytes);
  const int orientation = want_png ? 1 : jpeg_exif_orientation(bytes);
  // A photo this large is read from its file: its encoded bytes (a stored photo can be 128 MiB)
  // are freed before it waits for the budget, and never held beside its pixels.
  const bool from_file = factor > 1 && !file.empty();
  if (from_file) std::string().swap(bytes);
  // From the decode until the chain has scaled the photo down, its full-size images (the photo
  // and a step's copy beside it, or what the decoder holds beside it) count against the budget
  // of the whole process.
  if (budget) out.full_size = budget->acquire(counted_bytes(*promised, want_png, factor));
  try {
    if (want_png) {
      out.image =
          from_file ? decode_png_file(file, static_cast<int>(factor)) : decode_png(bytes, static_cast<int>(factor));
    } else if (factor == 1) {
      // The decoder only reads its input; the header takes no copy of the bytes.
      const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
      out.image = decode_image(encoded, cv::IMREAD_UNCHANGED);
    } else if (from_file) {
      out.image = read_image(file.string(), reduced_jpeg_flags(factor, promised->channels == 1));
    } else {
      const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, bytes.data());
      out.image = decode_image(encoded, reduced_jpeg_flags(factor, promised->channels == 1));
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
    out.image = apply_exif_orientation(std::move(out.image), orientation);
  }
  return out;
}

}  // namespace vxr_core::decode
