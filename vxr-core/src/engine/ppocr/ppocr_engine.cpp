/*
 * Reads an RGB image in two model stages: detection gives boxes in reading order, then recognition
 * gives class scores that are decoded into one text per box. Loading builds an engine whose two
 * models sit behind separate locks, held only while a model runs, so decoding and image work go on
 * outside them. The line reader drives both stages, putting results from width-sorted batches back
 * at the index of their box, and reads the names part of some lines a second time before empty
 * texts are dropped. Failures come back as error results, and the line reader also turns
 * exceptions into them.
 */
#include "engine/ppocr/ppocr_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/atomic_file.h"
#include "engine/ppocr/dictionary.h"
#include "engine/ppocr/postprocess.h"
#include "engine/ppocr/preprocess.h"
#include "engine/ppocr/unread_characters.h"
#include "engine/ppocr/zone_line1.h"
#include "text/unicode.h"

namespace vxr_core::engine::ppocr {

namespace {

// Both models are run with this one pair of tensor names, so a replacement for either model must
// use them too.
constexpr const char* INPUT_NAME = "x";
constexpr const char* OUTPUT_NAME = "fetch_name_0";

// Guards `g_hook`, which may be replaced while other threads are inside a model section.
std::mutex g_hook_mutex;
std::function<void(const char*)> g_hook;

// Copies the hook under the mutex and calls it after the mutex is released, so a hook may itself
// call `set_locked_section_hook` without a deadlock. An empty hook does nothing.
void call_hook(const char* stage) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_hook;
  }
  if (hook) hook(stage);
}

// Whether a line read as `text` from the T × C class probabilities `scores` holds a character
// the recogniser saw but could not read: only lines holding Han characters (`text::is_han_char`)
// are tested, the recogniser lacking many of them; a line of nothing
// else also for the room its read characters leave. The line's crop is `width` of the batch's
// `max_width` columns, all 48 high.
bool unread_in_line(const std::string& text, std::span<const float> scores, std::size_t T, std::size_t C,
                    std::size_t width, std::size_t max_width) {
  const std::u32string cps = text::to_u32(text);
  // An empty text also ends here, since `none_of` holds for an empty range; the `all_of` below
  // therefore never passes for want of characters.
  if (std::none_of(cps.begin(), cps.end(), text::is_han_char)) return false;
  if (holds_unread_character(scores, T, C)) return true;
  if (!std::all_of(cps.begin(), cps.end(), text::is_han_char) || max_width == 0 || T == 0) return false;
  // Steps cover the padded batch width, so the line's own share is worked out from its crop. With
  // max_width 320, T 40 and width 160, a step is 8 columns, the line owns 20 steps, and a square
  // character 48 columns wide would take 6.
  const float columns_per_step = static_cast<float>(max_width) / static_cast<float>(T);
  const auto own_steps = static_cast<std::size_t>(std::lround(static_cast<float>(width) / columns_per_step));
  return leaves_room_for_a_character(scores, T, C, own_steps, static_cast<float>(REC_HEIGHT) / columns_per_step);
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Replaces the hook for sections that start later; a section that has already copied the old one
// still calls it. An empty function switches the hook off.
void set_locked_section_hook(std::function<void(const char*)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_hook = std::move(hook);
}

// The library path is settled before the first model is opened, since opening needs the runtime.
// The constructor is private, which is why the engine is made with `new` here and not with
// `make_shared`.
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

// Checks the image, runs the model under its lock, then turns the probability map into boxes
// outside it. The boxes arrive in raster order and are sorted into reading order last.
Result<std::vector<TextBox>> PpocrEngine::detect(const cv::Mat& rgb, RunTimings* timings) const {
  if (rgb.empty() || rgb.type() != CV_8UC3) return make_error("text detection needs a non-empty 8-bit RGB image");
  const DetInput in = prepare_det_input(rgb);
  const std::int64_t shape[4] = {1, 3, in.nh, in.nw};
  const auto start = std::chrono::steady_clock::now();
  std::string model_path;
  // The path is copied inside the section because the model is reachable only there, and the error
  // text below needs it. The result has two layers: the outer one is empty when the lock is
  // poisoned, the inner one holds the runtime's error or the tensor.
  auto out = det_.with([&](OrtModel& model) {
    call_hook("det");
    model_path = model.path().string();
    return model.run(INPUT_NAME, in.data, shape, OUTPUT_NAME);
  });
  // Added before the result is checked, so failed runs count too; the time includes any wait for
  // the lock.
  if (timings) timings->det_model_ms += ms_since(start);
  if (!out) return make_error("det session lock poisoned");
  if (!*out) return out->error();
  const TensorF32& map = **out;
  const std::size_t need = static_cast<std::size_t>(in.nw) * in.nh;
  // `boxes_from_map` reads nw × nh values on trust, so a shorter output must stop here. A longer
  // one is accepted and its tail ignored.
  if (map.values.size() < need) {
    return make_error("detection model " + model_path + ": output \"fetch_name_0\" holds " +
                      std::to_string(map.values.size()) + " values, expected at least " + std::to_string(need));
  }
  std::vector<TextBox> boxes = boxes_from_map(map.values, in.nw, in.nh, static_cast<std::uint32_t>(rgb.cols),
                                              static_cast<std::uint32_t>(rgb.rows));
  sort_boxes_reading_order(boxes);
  return boxes;
}

// Runs all lines of the batch as one tensor and checks the output's shape against its size, so
// that callers can slice it by T and C without checks of their own. The batch must hold at least
// one line, as k is a divisor below.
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
  // Dividing the size avoids a product k × T × C that could overflow. With k 2, T 40 and C 100,
  // 8000 values pass (8000 / 100 / 2 = 40), while 7999 give 39 and fail.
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

// Runs detection, batched recognition and the second reading in turn; the first error ends the
// call and drops the lines read so far. `total_ms` is set only on success, while the model times
// and the batch count are added to what `timings` already holds.
Result<std::vector<ReadLine>> ppocr_read_lines(const PpocrEngine& engine, const cv::Mat& rgb, RunTimings* timings) {
  const auto start = std::chrono::steady_clock::now();
  if (rgb.empty() || rgb.type() != CV_8UC3) return make_error("text recognition needs a non-empty 8-bit RGB image");
  try {
    auto boxes = engine.detect(rgb, timings);
    if (!boxes) return boxes.error();
    if (timings) timings->boxes = boxes->size();
    std::vector<std::string> texts(boxes->size());
    // Where each zone line 1 holds its names, as its first reading found them.
    std::vector<std::optional<double>> names_parts(boxes->size());
    // `texts`, `names_parts` and `unread` share the index of `boxes`, which keeps reading order
    // although the batches are sorted by width.
    std::vector<bool> unread(boxes->size(), false);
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
          const std::span<const float> line_scores = all.subspan(j * T * C, T * C);
          const ZoneReading reading = ctc_zone_read(line_scores, T, C, engine.dict());
          names_parts[lines[j]] = zone_names_part_fraction(reading, T, batch.max_width, crops[lines[j]].width);
          texts[lines[j]] = text::trim(reading.text);
          // Judged on the trimmed text, because a space at either end would fail the test for a
          // line of nothing but Han characters.
          unread[lines[j]] = unread_in_line(texts[lines[j]], line_scores, T, C, crops[lines[j]].width, batch.max_width);
        }
      }
    }
    // Zone line 1 carries no check digit: its names part is read again on its own, which brings
    // back the letters the whole line's reading lost.
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (!names_parts[i]) continue;
      // A batch of one, so the names part is not padded to the width of longer lines. This run
      // also counts in `rec_model_ms` and `batches`.
      std::vector<RecCrop> one{prepare_line_start_rec_input(rgb, (*boxes)[i], *names_parts[i])};
      auto scores = engine.recognize_batch(build_batch(one, {0}), timings);
      if (!scores) return scores.error();
      const std::size_t T = static_cast<std::size_t>(scores->shape[1]);
      const std::size_t C = static_cast<std::size_t>(scores->shape[2]);
      const std::string second = zone_characters(ctc_zone_decode(scores->values, T, C, engine.dict()));
      // The first reading stays as it was unless a mended line comes back. The unread mark is not
      // worked out again.
      if (std::optional<std::string> mended = mended_zone_line1(zone_characters(texts[i]), second))
        texts[i] = *std::move(mended);
    }
    // The lines whose text is empty drop out with their boxes.
    std::vector<ReadLine> read;
    // Text, box and mark are taken at the same index, so they stay together when lines drop out.
    read.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
      if (!texts[i].empty()) read.push_back({std::move(texts[i]), (*boxes)[i], unread[i]});
    if (timings) timings->total_ms = ms_since(start);
    return read;
  } catch (const std::exception& e) {
    // OpenCV's exceptions derive from `std::exception` and end here with their own message; the
    // clause below takes thrown values of other types.
    return make_error(std::string("text recognition failed: ") + e.what());
  } catch (...) {
    return make_error("text recognition failed: unknown fault");
  }
}

}  // namespace vxr_core::engine::ppocr
