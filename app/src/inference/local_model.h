// A loaded local vision-language model: the weights, the multimodal projector created against
// them, the model's chat template and the lock that lets one request at a time use them.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "inference/backend.h"
#include "inference/llama_binding.h"

namespace zelvor_app {

// Guards the model and projector for the whole of one request. Poisoned once a holder ends
// abnormally (leaves by an exception) while holding it; a poisoned lock stays poisoned and every
// later request on the model is refused.
class InferenceLock {
 public:
  // The description of a poisoned lock, as requests report it.
  static constexpr const char* POISONED_TEXT = "poisoned lock: an inference worker ended abnormally while holding it";

  class Guard {
   public:
    explicit Guard(InferenceLock& lock) : lock_(lock), exceptions_(std::uncaught_exceptions()) { lock_.mutex_.lock(); }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) lock_.poisoned_.store(true);
      lock_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    InferenceLock& lock_;
    int exceptions_;
  };

  bool poisoned() const { return poisoned_.load(); }
  void mark_poisoned() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// One loaded model. Created once by `load_model_files` and never changed; shared by
// reference-counted handles (the application's slot, every inference worker built from it).
// Members are destroyed in reverse order: the template copy, then the projector (always before
// the model it was created against), then the model, then the backend handle.
struct LocalModel {
  inference::BackendHandle backend;
  inference::llama::ModelPtr model;
  inference::llama::ProjectorPtr projector;
  std::optional<std::string> chat_template;  // the model's built-in template; none when it has none
  InferenceLock inference_lock;
};

namespace inference {

// Layers offloaded to an accelerator when one is present.
inline constexpr std::int32_t GPU_LAYERS = 99;

// The largest number of tokens one image may take. Every request must fit the worker's context
// (SESSION_CONTEXT_TOKENS, 4096): the image, the templated request text (at most a few hundred
// tokens) and an answer of up to 2048 tokens. 4096 − 2048 − 512 leaves 1536 tokens for the
// image; the projector scales larger photos down to that size.
inline constexpr std::int32_t IMAGE_MAX_TOKENS = 1536;

// Loads a model from its weights file and its projector file: starts the backend, loads the
// weights, creates the projector against them and copies the chat template. On failure nothing
// is left half-built and the error's message is the display text of the failure ("API error:
// model load: ...", "API error: invalid mmproj path encoding", "API error: mmproj init: ...",
// "API error: backend init: ..."). Runs on the calling thread for as long as reading the files
// takes; thread-safe; two loads of the same files give two independent models.
vxr_core::Result<std::shared_ptr<LocalModel>> load_model_files(const std::filesystem::path& weights,
                                                               const std::filesystem::path& projector);

}  // namespace inference

}  // namespace zelvor_app
