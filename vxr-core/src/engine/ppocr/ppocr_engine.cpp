#include "engine/ppocr/ppocr_engine.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/atomic_file.h"
#include "engine/ppocr/dictionary.h"
#include "engine/ppocr/postprocess.h"
#include "engine/ppocr/preprocess.h"
#include "text/unicode.h"

namespace vxr_core::engine::ppocr {

namespace {

constexpr const char* INPUT_NAME = "x";
constexpr const char* OUTPUT_NAME = "fetch_name_0";

std::mutex g_hook_mutex;
std::function<void(const char*)> g_hook;

void call_hook(const char* stage) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(stage);
}

// The second reading of zone line 1 stretches the line this many times along its length.
constexpr float ZONE_LINE1_STRETCH = 1.5f;
constexpr std::size_t ZONE_LINE_MIN_LENGTH = 30;

// `text` in upper case with everything but A–Z, 0–9 and "<" left out.
std::string zone_characters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '<') out.push_back(c);
  }
  return out;
}

// Zone line 1 of a passport as read: "P", a state and the names, with the "<<" between surname
// and given names.
bool looks_like_zone_line1(const std::string& zone) {
  return zone.size() >= ZONE_LINE_MIN_LENGTH && zone.front() == 'P' && zone.find("<<") != std::string::npos;
}

// The names part of a zone line 1: everything before the closing filler (the first "<<<").
std::size_t filler_start(const std::string& zone) {
  const std::size_t at = zone.find("<<<");
  return at == std::string::npos ? zone.size() : at;
}

bool is_subsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole)
    if (i < part.size() && part[i] == c) ++i;
  return i == part.size();
}

// Zone line 1 mended from its second, stretched reading: the recogniser loses letters after "<"
// (and between letters) to the blank, never invents them alike in both readings, so where the
// second reading's names part holds every character of the first in order and more, its names
// part is taken, followed by the first reading's filler shortened by as many "<" as were added.
// Nothing when the second reading adds nothing or disagrees.
std::optional<std::string> mended_zone_line1(const std::string& first, const std::string& second) {
  const std::size_t first_end = filler_start(first), second_end = filler_start(second);
  if (second_end <= first_end || second.compare(0, 2, first, 0, 2) != 0) return std::nullopt;
  const std::string_view first_names(first.data(), first_end), second_names(second.data(), second_end);
  if (!is_subsequence(first_names, second_names)) return std::nullopt;
  const std::size_t added = second_end - first_end;
  std::string tail = first.substr(first_end);
  if (tail.size() < added + 3) return std::nullopt;  // the filler keeps its "<<<"
  tail.erase(tail.size() - added);
  return std::string(second_names) + tail;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void set_locked_section_hook(std::function<void(const char*)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

Result<std::shared_ptr<PpocrEngine>> PpocrEngine::load(const std::filesystem::path& model_dir) {
  settle_ort_library_path(model_dir);
  auto det = OrtModel::open(model_dir / "det.onnx");
  if (!det) return det.error();
  auto rec = OrtModel::open(model_dir / "rec.onnx");
  if (!rec) return rec.error();
  const std::filesystem::path dict_path = model_dir / "dict.json";
  auto bytes = io::read_file(dict_path);
  if (!bytes) return bytes.error();
  auto dict = parse_dictionary(*bytes);
  if (!dict) return make_error(dict_path.string() + ": " + dict.message());
  return std::shared_ptr<PpocrEngine>(new PpocrEngine(std::move(*dict), std::move(*det), std::move(*rec)));
}

Result<std::vector<TextBox>> PpocrEngine::detect(const cv::Mat& rgb, RunTimings* timings) const {
  if (rgb.empty() || rgb.type() != CV_8UC3) return make_error("text detection needs a non-empty 8-bit RGB image");
  const DetInput in = prepare_det_input(rgb);
  const std::int64_t shape[4] = {1, 3, in.nh, in.nw};
  const auto start = std::chrono::steady_clock::now();
  std::string model_path;
  auto out = det_.with([&](OrtModel& model) {
    call_hook("det");
    model_path = model.path().string();
    return model.run(INPUT_NAME, in.data, shape, OUTPUT_NAME);
  });
  if (timings) timings->det_model_ms += ms_since(start);
  if (!out) return make_error("det session lock poisoned");
  if (!*out) return out->error();
  const TensorF32& map = **out;
  const std::size_t need = static_cast<std::size_t>(in.nw) * in.nh;
  if (map.values.size() < need) {
    return make_error("detection model " + model_path + ": output \"fetch_name_0\" holds " +
                      std::to_string(map.values.size()) + " values, expected at least " + std::to_string(need));
  }
  std::vector<TextBox> boxes = boxes_from_map(map.values, in.nw, in.nh, static_cast<std::uint32_t>(rgb.cols),
                                              static_cast<std::uint32_t>(rgb.rows));
  sort_boxes_reading_order(boxes);
  return boxes;
}

Result<TensorF32> PpocrEngine::recognize_batch(const RecBatch& batch, RunTimings* timings) const {
  const std::int64_t k = static_cast<std::int64_t>(batch.lines.size());
  const std::int64_t shape[4] = {k, 3, static_cast<std::int64_t>(REC_HEIGHT),
                                 static_cast<std::int64_t>(batch.max_width)};
  const auto start = std::chrono::steady_clock::now();
  std::string model_path;
  auto out = rec_.with([&](OrtModel& model) {
    call_hook("rec");
    model_path = model.path().string();
    return model.run(INPUT_NAME, batch.data, shape, OUTPUT_NAME);
  });
  if (timings) {
    timings->rec_model_ms += ms_since(start);
    timings->batches += 1;
  }
  if (!out) return make_error("rec session lock poisoned");
  if (!*out) return out->error();
  TensorF32 scores = std::move(**out);
  if (scores.shape.size() < 3) {
    return make_error("recognition model " + model_path + ": output \"fetch_name_0\" has " +
                      std::to_string(scores.shape.size()) + " dimensions, expected at least 3");
  }
  const std::int64_t T = scores.shape[1], C = scores.shape[2];
  if (T < 0 || C < 0 ||
      (C > 0 && static_cast<std::size_t>(T) >
                    scores.values.size() / static_cast<std::size_t>(C) / static_cast<std::size_t>(k))) {
    return make_error("recognition model " + model_path + ": output \"fetch_name_0\" holds " +
                      std::to_string(scores.values.size()) + " values, fewer than " + std::to_string(k) + " × " +
                      std::to_string(T) + " × " + std::to_string(C));
  }
  return scores;
}

Result<std::vector<std::string>> ppocr_run(const PpocrEngine& engine, const cv::Mat& rgb, RunTimings* timings) {
  auto read = ppocr_read_lines(engine, rgb, timings);
  if (!read) return read.error();
  std::vector<std::string> texts;
  texts.reserve(read->size());
  for (ReadLine& line : *read) texts.push_back(std::move(line.text));
  return texts;
}

Result<std::vector<ReadLine>> ppocr_read_lines(const PpocrEngine& engine, const cv::Mat& rgb, RunTimings* timings) {
  const auto start = std::chrono::steady_clock::now();
  if (rgb.empty() || rgb.type() != CV_8UC3) return make_error("text recognition needs a non-empty 8-bit RGB image");
  try {
    auto boxes = engine.detect(rgb, timings);
    if (!boxes) return boxes.error();
    if (timings) timings->boxes = boxes->size();
    std::vector<std::string> texts(boxes->size());
    if (!boxes->empty()) {
      std::vector<RecCrop> crops;
      crops.reserve(boxes->size());
      for (const TextBox& b : *boxes) crops.push_back(prepare_rec_input(rgb, b));
      for (const auto& lines : plan_batches(sort_crops_by_width(crops))) {
        const RecBatch batch = build_batch(crops, lines);
        auto scores = engine.recognize_batch(batch, timings);
        if (!scores) return scores.error();
        const std::size_t T = static_cast<std::size_t>(scores->shape[1]);
        const std::size_t C = static_cast<std::size_t>(scores->shape[2]);
        const std::span<const float> all(scores->values);
        for (std::size_t j = 0; j < lines.size(); ++j) {
          const std::string raw = ctc_zone_decode(all.subspan(j * T * C, T * C), T, C, engine.dict());
          texts[lines[j]] = text::trim(raw);
        }
      }
    }
    // Zone line 1 carries no check digit: a second reading, stretched along the line, brings back
    // the letters the first one lost.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string zone = zone_characters(texts[i]);
      if (!looks_like_zone_line1(zone)) continue;
      const RecCrop crop = prepare_stretched_rec_input(rgb, (*boxes)[i], ZONE_LINE1_STRETCH);
      std::vector<RecCrop> one{crop};
      auto scores = engine.recognize_batch(build_batch(one, {0}), timings);
      if (!scores) return scores.error();
      const std::size_t T = static_cast<std::size_t>(scores->shape[1]);
      const std::size_t C = static_cast<std::size_t>(scores->shape[2]);
      const std::string second = zone_characters(ctc_zone_decode(scores->values, T, C, engine.dict()));
      if (std::optional<std::string> mended = mended_zone_line1(zone, second)) texts[i] = *std::move(mended);
    }
    // The lines whose text is empty drop out with their boxes.
    std::vector<ReadLine> read;
    read.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (!texts[i].empty()) read.push_back({std::move(texts[i]), (*boxes)[i]});
    if (timings) timings->total_ms = ms_since(start);
    return read;
  } catch (const std::exception& e) {
    return make_error(std::string("text recognition failed: ") + e.what());
  } catch (...) {
    return make_error("text recognition failed: unknown fault");
  }
}

}  // namespace vxr_core::engine::ppocr
