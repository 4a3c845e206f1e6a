#include "inference/session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "inference/chat_prompt.h"
#include "inference/llama_binding.h"
#include "inference/local_model.h"
#include "inference/sampler_preset.h"
#include "inference/utf8_stream.h"
#include "text/unicode.h"

namespace zelvor_app::inference {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The image whose evaluation is in the context's cache, and where the prompt starts behind it.
struct CachedImage {
  fs::path path;
  std::uint64_t len = 0;
  fs::file_time_type modified;
  std::int32_t n_past = 0;
};

// A job's cache key: the file's size and last-write time beside its path.
struct FileStamp {
  std::uint64_t len = 0;
  fs::file_time_type modified;
};

std::optional<FileStamp> stamp_of(const fs::path& path) {
  std::error_code size_error;
  std::error_code time_error;
  const auto len = fs::file_size(path, size_error);
  const auto modified = fs::last_write_time(path, time_error);
  if (size_error || time_error) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(len), modified};
}

std::string media_marker() {
  std::string marker = llama::default_media_marker();
  if (marker.empty() || !vxr_core::text::is_valid_utf8(marker)) return FALLBACK_MEDIA_MARKER;
  return marker;
}

std::string decode_failure(std::int32_t code) {
  std::string text = "llama_decode returned " + std::to_string(code) + ": ";
  if (code == 1) return text + "no KV cache slot was free";
  if (code == -1) return text + "the batch held no tokens";
  return text + "cause unknown";
}

std::string image_tokenize_failure(std::int32_t code) {
  if (code == 1) return "the number of images does not match the number of media markers";
  if (code == 2) return "image preprocessing error";
  return "unknown error (code " + std::to_string(code) + ")";
}

// Removes everything the job put after the image, on every way out of the job once the
// prompt's start is known, so the next job on the same image starts on a clean cache. (Trimming
// only after a successful generation would leave a failed job's tokens behind, and every later
// request on that image would then be refused by llama.cpp.)
class TrimOnExit {
 public:
  TrimOnExit(llama_context* context, const std::optional<std::int32_t>& n_past) : context_(context), n_past_(n_past) {}
  ~TrimOnExit() {
    if (n_past_) llama::memory_trim(context_, *n_past_);
  }
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;

 private:
  llama_context* context_;
  const std::optional<std::int32_t>& n_past_;
};

class Session {
 public:
  Session(std::shared_ptr<LocalModel> model, llama::ContextPtr context, int max_generated_tokens)
      : model_(std::move(model)),
        context_(std::move(context)),
        token_batch_(1),
        max_generated_tokens_(max_generated_tokens) {}

  InferenceReply run(const InferenceJob& job, JobTrace& trace) {
    InferenceLock::Guard guard(model_->inference_lock);
    if (model_->inference_lock.poisoned()) {
      return EngineError::api(std::string("inference lock poisoned: ") + InferenceLock::POISONED_TEXT);
    }
    InferenceReply reply = run_locked(job, trace);
    trace.cache_pos_max = llama::memory_pos_max(context_.get());
    return reply;
  }

 private:
  // The phases of one job: the image into the cache (or found there), the prompt's tokens, the
  // prefill, the generation. Whatever the job put after the image is removed on every way out.
  InferenceReply run_locked(const InferenceJob& job, JobTrace& trace) {
    std::optional<std::int32_t> n_past;
    TrimOnExit trim(context_.get(), n_past);
    if (auto failed = image_into_cache(job, trace, n_past)) return *failed;
    trace.n_past = *n_past;
    auto tokens = prompt_tokens(job, trace);
    if (auto* error = std::get_if<EngineError>(&tokens)) return *error;
    const auto& prompt = std::get<std::vector<std::int32_t>>(tokens);
    if (auto failed = prefill(prompt, *n_past, trace)) return *failed;
    return generate(*n_past + static_cast<std::int32_t>(prompt.size()), trace);
  }

  // Reuses the evaluated image when the same file (same size and modification time) was the last
  // one; otherwise clears the memory and evaluates the image with the chat template's prefix.
  // Sets `n_past` to the position after the image.
  std::optional<EngineError> image_into_cache(const InferenceJob& job, JobTrace& trace,
                                              std::optional<std::int32_t>& n_past) {
    llama_context* ctx = context_.get();
    const auto stamp = stamp_of(job.image_path);
    const bool hit = stamp && cached_ && cached_->path == job.image_path && cached_->len == stamp->len &&
                     cached_->modified == stamp->modified;
    if (hit) {
      trace.cache_hit = true;
      n_past = cached_->n_past;
      return std::nullopt;
    }
    const auto started = Clock::now();
    llama::memory_clear(ctx);
    cached_.reset();
    const std::string path = job.image_path.string();
    if (!vxr_core::text::is_valid_utf8(path)) return EngineError::api("invalid image path encoding");
    llama::BitmapPtr bitmap = llama::load_bitmap(model_->projector.get(), path);
    if (!bitmap) return EngineError::api("image load: the image file could not be loaded: " + path);
    auto prefix = build_chat_prompt(model_->chat_template, media_marker(), "");
    if (auto* error = std::get_if<std::string>(&prefix)) return EngineError::api(*error);
    const std::string image_text = std::get<ChatPrompt>(prefix).prefix + media_marker();
    llama::ChunksPtr chunks = llama::new_chunks();
    if (const auto rc = llama::tokenize_with_image(model_->projector.get(), chunks.get(), image_text, bitmap.get());
        rc != 0) {
      return EngineError::api("tokenize image: " + image_tokenize_failure(rc));
    }
    std::int32_t after = 0;
    if (const auto rc =
            llama::eval_chunks(model_->projector.get(), ctx, chunks.get(), 0, IMAGE_EVAL_BATCH, false, &after);
        rc != 0) {
      return EngineError::api("eval image: the image evaluation failed with code " + std::to_string(rc));
    }
    trace.image_evaluated = true;
    trace.image_tokens = static_cast<std::int32_t>(llama::chunk_tokens(chunks.get()));
    trace.image_seconds = seconds_since(started);
    n_past = after;
    if (stamp) cached_ = CachedImage{job.image_path, stamp->len, stamp->modified, after};
    return std::nullopt;
  }

  // The tokens of the chat template's text after the image: the request and the assistant's turn.
  std::variant<std::vector<std::int32_t>, EngineError> prompt_tokens(const InferenceJob& job, JobTrace& trace) {
    auto templated = build_chat_prompt(model_->chat_template, media_marker(), job.prompt);
    if (auto* error = std::get_if<std::string>(&templated)) return EngineError::api(*error);
    const std::string& suffix = std::get<ChatPrompt>(templated).suffix;
    if (const auto nul = suffix.find('\0'); nul != std::string::npos) {
      return EngineError::api("tokenize prompt: the request text holds a NUL byte at index " + std::to_string(nul));
    }
    if (suffix.size() > static_cast<std::size_t>(INT_MAX)) return EngineError::api("tokenize prompt: text too long");
    llama::Tokenized tokenized = llama::tokenize(model_->model.get(), suffix);
    if (tokenized.failure != 0) {
      return EngineError::api("tokenize prompt: llama.cpp could not tokenize the text (" +
                              std::to_string(tokenized.failure) + ")");
    }
    if (tokenized.tokens.empty()) return EngineError::api("empty prompt suffix");
    trace.prompt_tokens = static_cast<std::int32_t>(tokenized.tokens.size());
    return std::move(tokenized.tokens);
  }

  // Decodes the prompt after the image in one batch; only its last token asks for logits.
  std::optional<EngineError> prefill(const std::vector<std::int32_t>& tokens, std::int32_t n_past, JobTrace& trace) {
    llama_context* ctx = context_.get();
    const auto started = Clock::now();
    const auto n = static_cast<std::int32_t>(tokens.size());
    // llama.cpp takes at most n_batch tokens per decode (and aborts the process beyond that), so
    // a longer request fails here as a batch that cannot hold it.
    llama::Batch prompt_batch(std::min(n, llama::context_batch_limit(ctx)));
    for (std::int32_t i = 0; i < n; ++i) {
      if (!prompt_batch.add(tokens[static_cast<std::size_t>(i)], n_past + i, i == n - 1)) {
        return EngineError::api("prefill add: the batch holds only " + std::to_string(prompt_batch.capacity()) +
                                " tokens");
      }
    }
    if (const auto rc = llama::decode(ctx, prompt_batch); rc != 0) {
      return EngineError::api("prefill decode: " + decode_failure(rc));
    }
    trace.prompt_seconds = seconds_since(started);
    return std::nullopt;
  }

  // Samples up to max_generated_tokens_ tokens from position `pos` on, until an end-of-generation
  // token; answers the text, trimmed, whole UTF-8 characters only.
  InferenceReply generate(std::int32_t pos, JobTrace& trace) {
    llama_context* ctx = context_.get();
    const llama_model* model = model_->model.get();
    const SamplerPreset preset = sampler_preset_from_env();
    trace.sampler = preset.name;
    llama::SamplerPtr chain = llama::build_sampler_chain(model, preset);
    if (!chain) return EngineError::api("sampler: llama.cpp refused a member of the sampler chain");
    const auto started = Clock::now();
    std::string text;
    Utf8StreamDecoder decoder;
    for (int step = 0; step < max_generated_tokens_; ++step) {
      const std::int32_t token = llama::sample(chain.get(), ctx, -1);
      if (llama::is_end_of_generation(model, token)) break;
      ++trace.generated_tokens;
      if (const std::string piece = llama::token_piece(model, token); !piece.empty()) text += decoder.feed(piece);
      token_batch_.clear();
      if (!token_batch_.add(token, pos, true)) {
        return EngineError::api("batch add: the batch holds only " + std::to_string(token_batch_.capacity()) +
                                " token");
      }
      if (const auto rc = llama::decode(ctx, token_batch_); rc != 0) {
        return EngineError::api("decode: " + decode_failure(rc));
      }
      ++pos;
    }
    trace.generation_seconds = seconds_since(started);

    if (text.empty()) return EngineError::no_response_content();
    return vxr_core::text::trim(text);
  }

  // Destroyed in reverse: the batch and the context go before the model they were made from.
  std::shared_ptr<LocalModel> model_;
  llama::ContextPtr context_;
  llama::Batch token_batch_;
  std::optional<CachedImage> cached_;
  int max_generated_tokens_;
};

}  // namespace

void run_inference_worker(std::shared_ptr<LocalModel> model, JobReceiver jobs, SessionOptions options) {
  llama::ContextSettings settings;
  settings.n_ctx = SESSION_CONTEXT_TOKENS;
  settings.flash_attention = true;
  settings.type_k = KV_CACHE_GGML_TYPE;
  settings.type_v = KV_CACHE_GGML_TYPE;
  settings.n_threads = options.n_threads;
  llama::ContextPtr context = llama::new_context(model->model.get(), settings);
  if (!context) {
    const std::string message = "local inference session init failed: " +
                                EngineError::api("context init: llama.cpp returned no context for the model").display();
    while (auto job = jobs.receive()) job->reply.set_value(EngineError::api(message));
    return;
  }
  Session session(std::move(model), std::move(context), options.max_generated_tokens);
  while (auto job = jobs.receive()) {
    JobTrace trace;
    InferenceReply reply = session.run(*job, trace);
    if (options.on_job_end) options.on_job_end(trace);
    job->reply.set_value(std::move(reply));
  }
}

}  // namespace zelvor_app::inference
