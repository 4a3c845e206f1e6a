// The vision-language recognition engine: reads a passport or travel permit by asking the loaded
// local model a short series of questions about the photo (document type, fields, MRZ lines,
// the name area when the names disagree) and turns the answers into the same output as the
// PP-OCR engine.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "inference/engine_error.h"
#include "inference/session_pool.h"

namespace zelvor_app::engine_qwen {

// Confidence of preprocessing's guess at or above which its type is taken without asking.
inline constexpr float DETECTED_TYPE_TRUST = 0.3f;

class QwenEngine : public vxr_core::engine::RecognitionEngine {
 public:
  // One model request: the image and the request text to its answer.
  using Infer = std::function<InferenceReply(const std::filesystem::path& image, const std::string& prompt)>;

  // `infer` must be safe to call from several threads at once.
  explicit QwenEngine(Infer infer) : infer_(std::move(infer)) {}

  // An engine whose requests go to the workers of `pool`.
  static std::shared_ptr<QwenEngine> over_pool(inference::LocalSessionPoolHandle pool);

  // Decides the type (forced, trusted from preprocessing, or asked), reads the fields and, for a
  // passport, the MRZ (working image first, the photo only when that gave no valid MRZ) and the
  // name area when the names disagree. Fails only in the type and field stages:
  // NotTargetDocument, or Other "detect: ", "passport: ", "taibaozheng: " + the request error,
  // "passport json: " / "taibaozheng json: " + the JSON reader's message. Blocks on the model
  // requests; thread-safe (keeps no state between calls).
  vxr_core::engine::EngineResult recognize(const std::string& image_path, const std::string& second_image_path,
                                           std::uint8_t detected_type, float confidence,
                                           std::uint8_t forced_type) override;

 private:
  Infer infer_;
};

}  // namespace zelvor_app::engine_qwen
