// The body of one inference worker thread: one llama context over the shared loaded model,
// serving the jobs of its channel one at a time. For each job it shows the image to the model
// through the projector, appends the request text in the model's chat format and generates the
// answer greedily, up to 2048 tokens. The evaluated image stays in the context's cache, keyed by
// the file's path, size and last-write time, so the next question about the same unchanged file
// starts right behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "inference/session_pool.h"

namespace zelvor_app {

struct LocalModel;

namespace inference {

// The context of a worker: its size in tokens, with flash attention and Q8_0 K and V caches.
inline constexpr std::uint32_t SESSION_CONTEXT_TOKENS = 4096;
inline constexpr int KV_CACHE_GGML_TYPE = 8;  // GGML_TYPE_Q8_0
// The longest answer, in generated tokens.
inline constexpr int MAX_GENERATED_TOKENS = 2048;
// Image chunks are evaluated in batches of this many positions.
inline constexpr std::int32_t IMAGE_EVAL_BATCH = 512;
// The media marker used when the library's own is not valid UTF-8.
inline constexpr const char* FALLBACK_MEDIA_MARKER = "<__media__>";

// What one job did, for tests and the benchmark: whether it reused the cached image, where the
// prompt started, how many tokens it prefilled and generated, and the last position left in the
// cache after the job.
struct JobTrace {
  bool cache_hit = false;
  bool image_evaluated = false;
  std::int32_t n_past = -1;       // -1 when the job failed before it was known
  std::int32_t image_tokens = 0;  // tokens of prefix + image when evaluated
  std::int32_t prompt_tokens = 0;
  std::int32_t generated_tokens = 0;
  std::int32_t cache_pos_max = -1;  // highest position of sequence 0 after the job
  std::string sampler;              // the sampler preset of the generation
  double image_seconds = 0;         // time spent loading and evaluating the image
  double prompt_seconds = 0;        // prefill of the request text
  double generation_seconds = 0;
};

// Optional settings of a worker; production uses the defaults.
struct SessionOptions {
  std::int32_t n_threads = 0;                       // 0: llama.cpp's default
  int max_generated_tokens = MAX_GENERATED_TOKENS;  // shorter answers keep tests of other steps quick
  std::function<void(const JobTrace&)> on_job_end;  // called on the worker thread after each job
};

// Serves `jobs` with `model` until the channel closes, then frees the context and lets go of
// the model. Every job is answered exactly once: the trimmed reply text, or an EngineError
// (Api with the failed step's text; NoResponseContent for an empty generation). Holds the
// model's inference lock for the whole of each job. A worker whose context cannot be created
// answers every job with "local inference session init failed: ...".
void run_inference_worker(std::shared_ptr<LocalModel> model, JobReceiver jobs, SessionOptions options = {});

}  // namespace inference

}  // namespace zelvor_app
