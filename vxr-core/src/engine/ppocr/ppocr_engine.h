// The PP-OCR engine: a text-detection model, a text-recognition model and the recogniser's
// character dictionary, loaded from one model folder; and `ppocr_run`, the reading of one
// working image into text lines in reading order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/result.h"
#include "engine/engine.h"
#include "engine/ppocr/ordering.h"
#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/session_lock.h"
#include "engine/ppocr/text_box.h"

namespace vxr_core::engine::ppocr {

// Where the time of one `ppocr_run` went, in milliseconds.
struct RunTimings {
  double det_model_ms = 0;  // detection model: tensor, run and copy of the output, under its lock
  double rec_model_ms = 0;  // recognition model, all batches
  double total_ms = 0;      // the whole run, preparation and decoding included
  std::size_t boxes = 0;    // text boxes found
  std::size_t batches = 0;  // recogniser batches run
};

class PpocrEngine final : public RecognitionEngine {
 public:
  // Loads `model_dir`/det.onnx, `model_dir`/rec.onnx (each a session with graph optimisations
  // off) and `model_dir`/dict.json (strict JSON array of strings), in this order; the first
  // failure ends the load and releases what was built. The ONNX Runtime library path is settled
  // on the first load of the process (see `settle_ort_library_path`). Errors are texts: the
  // runtime's message for a model, the path and strerror for an unreadable dictionary, the
  // path, what is wrong and its line and column for a malformed one. Thread-safe.
  static Result<std::shared_ptr<PpocrEngine>> load(const std::filesystem::path& model_dir);

  PpocrEngine(const PpocrEngine&) = delete;
  PpocrEngine& operator=(const PpocrEngine&) = delete;

  // Reads the working image at `image_path` (JPEG or PNG, chosen by the file-name extension):
  // decoded, converted to 8-bit RGB, read with `ppocr_read_lines`, then typed and cut into fields
  // by the document rules (`fields_from_lines`, given the lines and their boxes).
  // `second_image_path` and `confidence` are not used.
  // Errors: RecognitionError::Other with the decoder's or the reader's text, or
  // NotTargetDocument from the type decision. Runs on the calling thread; thread-safe.
  EngineResult recognize(const std::string& image_path, const std::string& second_image_path,
                         std::uint8_t detected_type, float confidence, std::uint8_t forced_type) override;

  // The dictionary entries in file order; never changed after loading.
  const std::vector<std::string>& dict() const { return dict_; }

  // Detection of `rgb` (non-empty CV_8UC3, red-green-blue): the text boxes in reading order,
  // possibly none. Takes the detection lock only around the model run. Errors: "det session lock
  // poisoned", the runtime's message, a text naming the model when its output is unusable, or
  // an image of another type.
  // Thread-safe; several callers may share one engine.
  Result<std::vector<TextBox>> detect(const cv::Mat& rgb, RunTimings* timings = nullptr) const;

  // Runs the recogniser on one batch under the recognition lock and answers its output
  // [k, T, C] (checked: rank ≥ 3, at least k × T × C values). Errors: "rec session lock
  // poisoned", the runtime's message, or a text naming the model. Thread-safe.
  Result<TensorF32> recognize_batch(const RecBatch& batch, RunTimings* timings = nullptr) const;

  // True once the detection / recognition lock was poisoned.
  bool det_poisoned() const { return det_.poisoned(); }
  bool rec_poisoned() const { return rec_.poisoned(); }

 private:
  PpocrEngine(std::vector<std::string> dict, OrtModel det, OrtModel rec)
      : dict_(std::move(dict)), det_(std::move(det)), rec_(std::move(rec)) {}

  std::vector<std::string> dict_;
  mutable PoisonableLock<OrtModel> det_;
  mutable PoisonableLock<OrtModel> rec_;
};

// Reads `rgb` (CV_8UC3, red-green-blue) with `engine`: detection, then each box cut, scaled to
// height 48, recognised in batches of up to 8 lines of similar width and CTC-decoded
// (`ctc_zone_decode`: greedily, with the letters a zone line loses to the blank taken back from
// the runner-up), trimmed of White_Space; a zone line 1 has its names part read once more on its
// own and mended from that reading (`engine/ppocr/zone_line1.h`). Answers the non-empty lines in the reading order of their boxes (empty when no
// text was found; the recogniser is then not run), or the error text of the first failing stage
// (earlier batches are discarded). An unexpected exception is caught and answered as an error
// text (the lock it crossed stays poisoned). `timings`, when given, receives where the time
// went. Thread-safe.
Result<std::vector<std::string>> ppocr_run(const PpocrEngine& engine, const cv::Mat& rgb,
                                           RunTimings* timings = nullptr);

// One line that `ppocr_read_lines` read: its trimmed, non-empty text, the box it was read from,
// and whether the line holds CJK ideographs and a character the recogniser saw but could not read
// (`holds_unread_character`): its text then lacks a character or holds a guess.
struct ReadLine {
  std::string text;
  TextBox box;
  bool unread = false;
};

// `ppocr_run` with each line's box and its unread mark: the same lines in the same order, for the
// rules that place a value by where it lies on the page and that must not trust a name the
// recogniser could not read whole.
Result<std::vector<ReadLine>> ppocr_read_lines(const PpocrEngine& engine, const cv::Mat& rgb,
                                               RunTimings* timings = nullptr);

// `recognize` without the unused arguments.
EngineResult read_document_fields(const PpocrEngine& engine, const std::string& image_path, std::uint8_t detected_type,
                                  std::uint8_t forced_type);

// Decodes the image file at `path` into 8-bit RGB (alpha dropped, wider samples scaled down).
// The extension (any letter case) chooses the format: .jpg, .jpeg or .png. Errors name the path:
// unreadable file (strerror), unsupported extension, or content that does not decode.
Result<cv::Mat> decode_rgb_image(const std::string& path);

// Test seam: when set, called inside each locked model section with "det" or "rec" before the
// model runs; an exception it throws unwinds through the section as a fault would.
void set_locked_section_hook(std::function<void(const char* stage)> hook);

}  // namespace vxr_core::engine::ppocr
