/*
 * Cuts the name area out of a passport page image for a separate model request, and merges the
 * model's reply into the recognised row. The two halves meet only through that request: one writes
 * a JPEG file, the other takes the reply as text. The merge gathers candidate names from JSON or
 * plain lines, then compares ideographs with the current Chinese name and the English word count.
 * A candidate that fails a test leaves the row as it was.
 */
#include "engine_qwen/name_roi.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/atomic_file.h"
#include "decode/image_codecs.h"
#include "lib/json.h"
#include "pipeline/strip_code_fences.h"
#include "preprocess/ops/resample.h"
#include "recognition/names.h"
#include "text/unicode.h"

namespace zelvor_app::engine_qwen {

namespace fs = std::filesystem;

namespace {

bool is_name_dot(char32_t c) { return c == 0x00B7 || c == 0x30FB; }

// The ideographs of a text, in order.
std::u32string ideographs(std::string_view text) {
  std::u32string out;
  for (char32_t c : vxr_core::text::to_u32(text)) {
    if (vxr_core::text::is_han_char(c)) out.push_back(c);
  }
  return out;
}

// Maximal runs of ASCII letters; every other character separates them.
std::size_t ascii_words(std::string_view text) {
  // A word is counted at its first letter, so punctuation splits: "CHAN, Tai-man" gives 3.
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter && !in_word) ++words;
    in_word = letter;
  }
  return words;
}

// Whether `inner` occurs in `outer` in the same order, other characters allowed between.
bool is_subsequence(const std::u32string& inner, const std::u32string& outer) {
  // Each match moves on to the next wanted character, so 王明 is found within 王小明. An empty inner
  // text is found in anything.
  std::size_t i = 0;
  for (char32_t c : outer) {
    if (i < inner.size() && c == inner[i]) ++i;
  }
  return i == inner.size();
}

// Single-precision round half away from zero, negative values becoming 0.
std::uint32_t scaled(float fraction, int size) {
  const float v = std::round(fraction * static_cast<float>(size));
  return v <= 0.0f ? 0u : static_cast<std::uint32_t>(v);
}

std::string value_of(const recognition::RowMap& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

}  // namespace

vxr_core::Status crop_name_roi(const fs::path& source, const fs::path& target) {
  auto bytes = vxr_core::io::read_file(source);
  if (!bytes.ok()) return bytes.error();
  const std::vector<unsigned char> data(bytes->begin(), bytes->end());
  cv::Mat image;
  // A decoder exception and an empty result end in the same error below.
  try {
    image = vxr_core::decode::decode_image(data, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    image.release();
  }
  if (image.empty()) return vxr_core::Error{"cannot decode the image " + source.string()};

  const int width = image.cols;
  const int height = image.rows;
  const std::uint32_t x0 = scaled(NAME_ROI_LEFT, width);
  const std::uint32_t y0 = scaled(NAME_ROI_TOP, height);
  // The right and bottom edges are kept at least one pixel past the left and top, then held within
  // the image. At a width of 2, the edges 0.56 and 1.32 both round to 1; the right one is raised
  // to 2, leaving one column. A 1000 by 700 page gives x 280 to 660 and y 140 to 350.
  std::uint32_t x1 = std::max(scaled(NAME_ROI_RIGHT, width), x0 + 1);
  x1 = std::min<std::uint32_t>(x1, static_cast<std::uint32_t>(width));
  std::uint32_t y1 = std::max(scaled(NAME_ROI_BOTTOM, height), y0 + 1);
  y1 = std::min<std::uint32_t>(y1, static_cast<std::uint32_t>(height));
  if (x0 >= x1 || y0 >= y1) return vxr_core::Error{"the name area of " + source.string() + " is empty"};
  cv::Mat crop =
      image(cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)))
          .clone();
  // Enlarged once, not until the minimum is reached: a crop 380 pixels wide becomes 760.
  if (crop.cols < NAME_ROI_MIN_WIDTH) {
    crop = vxr_core::preprocess::resample(crop, crop.cols * 2, crop.rows * 2,
                                          vxr_core::preprocess::ResampleFilter::Lanczos3);
  }

  std::error_code ec;
  // A bare file name has no folder to create, and the error code then stays clear.
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  if (ec)
    return vxr_core::Error{"cannot create the folder " + target.parent_path().string() + ": " + ec.message(),
                           ec.value()};
  std::vector<unsigned char> jpeg;
  bool encoded = false;
  try {
    encoded = vxr_core::decode::encode_image(".jpg", crop, jpeg, {cv::IMWRITE_JPEG_QUALITY, NAME_ROI_JPEG_QUALITY});
  } catch (const cv::Exception&) {
    encoded = false;
  }
  if (!encoded) return vxr_core::Error{"cannot encode the name area of " + source.string() + " as JPEG"};
  return vxr_core::io::write_file_atomic(target,
                                         std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}

std::optional<std::string> extract_chinese_name(std::string_view text) {
  std::u32string kept;
  bool has_ideograph = false;
  for (char32_t c : vxr_core::text::to_u32(text)) {
    if (vxr_core::text::is_han_char(c)) {
      kept.push_back(c);
      has_ideograph = true;
    } else if (is_name_dot(c)) {
      kept.push_back(c);
    }
  }
  // Dots alone are not a name, so at least one ideograph is required.
  if (!has_ideograph) return std::nullopt;
  return vxr_core::text::to_utf8(kept);
}

void apply_name_roi_answer(recognition::RowMap& fields, std::string_view answer) {
  std::optional<SortedJson> json;
  // The whole answer is tried as JSON first; removing code fences is the second attempt.
  if (auto whole = vxr_core::pipeline::read_json(answer); std::holds_alternative<SortedJson>(whole)) {
    json = std::get<SortedJson>(std::move(whole));
  } else if (auto fenced = vxr_core::pipeline::strip_code_fences(answer); std::holds_alternative<SortedJson>(fenced)) {
    json = std::get<SortedJson>(std::move(fenced));
  }

  std::vector<std::string> candidates;
  if (json && json->is_object() && !json->empty()) {
    std::optional<std::string> named;
    if (auto it = json->find("chinese_name"); it != json->end() && it->is_string()) {
      named = it->get<std::string>();
    } else if (auto n = json->find("name"); n != json->end() && n->is_string()) {
      named = n->get<std::string>();
    }
    if (named) {
      if (auto name = extract_chinese_name(*named)) candidates.push_back(*name);
    }
  }
  if (candidates.empty()) {
    std::size_t start = 0;
    // After a final newline, start equals the length; the substring there is an empty line that
    // offers no name, and the loop ends.
    while (start <= answer.size()) {
      const auto end = answer.find('\n', start);
      std::string_view line =
          answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto name = extract_chinese_name(line)) {
        // Repeated names are dropped while the order of the lines is kept, since the first fitting
        // candidate wins.
        if (std::find(candidates.begin(), candidates.end(), *name) == candidates.end()) candidates.push_back(*name);
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  for (const std::string& candidate : candidates) {
    const std::u32string current = ideographs(value_of(fields, "chinese_name"));
    const std::u32string offered = ideographs(candidate);
    const std::size_t words = ascii_words(value_of(fields, "english_name"));
    // With 王明 as the current name and three English words, 王小明 is accepted: 3 ideographs exceed 2,
    // cover the 3 words and keep 王 and 明 in order. Without an English word no candidate is
    // accepted. Name dots do not count here, though they are stored with the candidate.
    const bool better = offered.size() > current.size() && words >= 1 && offered.size() >= words &&
                        (current.empty() || is_subsequence(current, offered));
    if (!better) continue;
    fields["chinese_name"] = candidate;
    // Runs after the new name is in the row, so the match is decided on the new value.
    recognition::match_chinese_english_names(fields);
    return;
  }
}

}  // namespace zelvor_app::engine_qwen
