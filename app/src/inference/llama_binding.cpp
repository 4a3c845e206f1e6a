/*
 * Turns library calls into plain functions whose results are owning handles, vectors, strings or
 * status codes. A model comes first; projectors, contexts, tokenizing and sampler chains are all
 * built from it. Text then flows through `tokenize` into a `Batch` and `decode`, or together with
 * an image through chunks and `eval_chunks`, and `sample` reads the resulting logits. Both routes
 * write to sequence 0, the one the memory functions inspect and trim. Apart from the log level
 * kept per thread and the once-only log setup, state lives in the objects passed in.
 */
#include "inference/llama_binding.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/log.h"

namespace zelvor_app::inference::llama {

void ModelFree::operator()(llama_model* model) const { llama_model_free(model); }
void ProjectorFree::operator()(mtmd_context* projector) const { mtmd_free(projector); }
namespace {

// The CPU backend's thread-pool functions, looked up through the backend registry as the backend
// may be a module loaded at run time; null when it offers none.
struct ThreadpoolFunctions {
  decltype(&ggml_threadpool_new) make = nullptr;
  decltype(&ggml_threadpool_free) free = nullptr;
};

// Finds the pair through the CPU device's registry entry, so that backend must be registered
// before a context is created. Each missing link on the way gives the empty pair.
ThreadpoolFunctions threadpool_functions() {
  ThreadpoolFunctions f;
  ggml_backend_dev_t cpu = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (!cpu) return f;
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(cpu);
  if (!reg) return f;
  f.make =
      reinterpret_cast<decltype(&ggml_threadpool_new)>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_new"));
  f.free =
      reinterpret_cast<decltype(&ggml_threadpool_free)>(ggml_backend_reg_get_proc_address(reg, "ggml_threadpool_free"));
  // Both or neither: a pool made without a matching free function could never be released.
  if (!f.make || !f.free) f = {};
  return f;
}

}  // namespace

// The context goes first because it still refers to the attached pool. The free function is looked
// up again here, so the CPU backend must still be registered when the last context is destroyed.
void ContextFree::operator()(llama_context* context) const {
  llama_free(context);
  if (threadpool) {
    if (auto f = threadpool_functions(); f.free) f.free(threadpool);
  }
}
void SamplerFree::operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
void BitmapFree::operator()(mtmd_bitmap* bitmap) const { mtmd_bitmap_free(bitmap); }
void ChunksFree::operator()(mtmd_input_chunks* chunks) const { mtmd_input_chunks_free(chunks); }

namespace {

// Keeps the warnings and errors of llama.cpp, ggml and mtmd; a continuation line follows the
// level of the line it continues. Lines arrive with their own line feed, which the log adds.
void forward_library_log(ggml_log_level level, const char* text, void*) {
  // Kept per thread so that lines logged at the same time on two threads don't change each other's
  // level. It starts at INFO, so a continuation with no line before it is dropped.
  static thread_local ggml_log_level last = GGML_LOG_LEVEL_INFO;
  if (level != GGML_LOG_LEVEL_CONT) last = level;
  if (!text || (last != GGML_LOG_LEVEL_WARN && last != GGML_LOG_LEVEL_ERROR)) return;
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  // A continuation that carries only a line feed ends up empty here and would otherwise log a
  // blank line.
  if (n == 0) return;
  if (last == GGML_LOG_LEVEL_ERROR) {
    // The precision stops the output before the trimmed line feeds, as `text` itself is not
    // modified.
    vxr_core::log_error("[llama] %.*s", static_cast<int>(n), text);
  } else {
    vxr_core::log_warn("[llama] %.*s", static_cast<int>(n), text);
  }
}

}  // namespace

// llama.cpp and the mtmd helpers hold separate callbacks, so both are set. A caller that arrives
// during the first call waits until both are in place.
void route_library_logs() {
  static std::once_flag once;
  std::call_once(once, [] {
    llama_log_set(forward_library_log, nullptr);
    mtmd_helper_log_set(forward_library_log, nullptr);
  });
}

void load_backends_from(const std::string& folder) { ggml_backend_load_all_from_path(folder.c_str()); }

void backend_init() { llama_backend_init(); }

void backend_free() { llama_backend_free(); }

std::vector<DeviceRecord> list_devices() {
  std::vector<DeviceRecord> devices;
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t i = 0; i < count; ++i) {
    ggml_backend_dev_t device = ggml_backend_dev_get(i);
    if (!device) continue;
    DeviceRecord record;
    // The memory query fills two outputs; only the total is kept, since free memory changes from
    // moment to moment.
    std::size_t free_bytes = 0;
    std::size_t total_bytes = 0;
    ggml_backend_dev_memory(device, &free_bytes, &total_bytes);
    record.memory_total = total_bytes;
    record.type = static_cast<int>(ggml_backend_dev_type(device));
    // A null text leaves the field unset, which keeps "not reported" distinct from an empty name.
    if (const char* name = ggml_backend_dev_name(device)) record.name = name;
    if (const char* description = ggml_backend_dev_description(device)) record.description = description;
    devices.push_back(std::move(record));
  }
  return devices;
}

ModelPtr load_model(const std::string& path, std::int32_t gpu_layers) {
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = gpu_layers;
  return ModelPtr(llama_model_load_from_file(path.c_str(), params));
}

ProjectorPtr init_projector(const std::string& path, const llama_model* model, bool use_gpu,
                            std::int32_t image_max_tokens) {
  mtmd_context_params params = mtmd_context_params_default();
  params.use_gpu = use_gpu;
  params.image_max_tokens = image_max_tokens;
  return ProjectorPtr(mtmd_init_from_file(path.c_str(), model, params));
}

std::optional<std::string> model_chat_template(const llama_model* model) {
  const char* text = llama_model_chat_template(model, nullptr);
  if (!text) return std::nullopt;
  // Copies the text, so the result does not depend on the model staying loaded.
  return std::string(text);
}

std::int32_t apply_chat_template(const char* chat_template, const char* role, const char* content, bool add_assistant,
                                 char* buf, std::int32_t length) {
  const llama_chat_message message{role, content};
  return llama_chat_apply_template(chat_template, &message, 1, add_assistant, buf, length);
}

// Creates the context first and the pool second, since the pool takes its size from the thread
// count the context really uses. That way `n_threads` of 0 also gives a pool that matches the
// library's default.
ContextPtr new_context(llama_model* model, const ContextSettings& settings) {
  llama_context_params params = llama_context_default_params();
  params.n_ctx = settings.n_ctx;
  params.flash_attn_type = settings.flash_attention ? LLAMA_FLASH_ATTN_TYPE_ENABLED : LLAMA_FLASH_ATTN_TYPE_DISABLED;
  params.type_k = static_cast<ggml_type>(settings.type_k);
  params.type_v = static_cast<ggml_type>(settings.type_v);
  if (settings.n_threads > 0) {
    params.n_threads = settings.n_threads;
    params.n_threads_batch = settings.n_threads;
  }
  llama_context* context = llama_init_from_model(model, params);
  // Must return before a pool exists: a `unique_ptr` holding null never runs its deleter, so a
  // pool stored there would leak.
  if (!context) return ContextPtr();
  ContextFree owner;
  if (const auto f = threadpool_functions(); f.make) {
    ggml_threadpool_params pool = ggml_threadpool_params_default(llama_n_threads(context));
    owner.threadpool = f.make(&pool);
    // The same pool serves generation and batches: their thread counts are always equal here.
    if (owner.threadpool) llama_attach_threadpool(context, owner.threadpool, nullptr);
  }
  // The deleter carries the pool, which ties its lifetime to the context. Calling `release()` on
  // the handle would hand over the context but leave the pool to be found through `get_deleter()`.
  return ContextPtr(context, owner);
}

std::int32_t context_batch_limit(llama_context* context) { return static_cast<std::int32_t>(llama_n_batch(context)); }

// Keeps `llama_batch` out of the header. The destructor is defined in this file because destroying
// `impl_` needs the complete type.
struct Batch::Impl {
  llama_batch batch;
};

Batch::Batch(std::int32_t capacity) : impl_(std::make_unique<Impl>()), capacity_(capacity) {
  // The 0 asks for token ids instead of embeddings, and the 1 gives each token room for one
  // sequence id, which is all that `add` writes.
  impl_->batch = llama_batch_init(capacity, 0, 1);
  impl_->batch.n_tokens = 0;
}

Batch::~Batch() { llama_batch_free(impl_->batch); }

std::int32_t Batch::size() const { return impl_->batch.n_tokens; }

// Resets only the count; the arrays stay allocated and `add` overwrites them from index 0.
void Batch::clear() { impl_->batch.n_tokens = 0; }

// Fills the next slot in each of the parallel arrays and then raises the count. With capacity 2, a
// third call returns false and leaves the two stored tokens as they were. `logits` marks the
// tokens whose output is wanted; `sample` needs an index that was marked.
bool Batch::add(std::int32_t token, std::int32_t pos, bool logits) {
  llama_batch& b = impl_->batch;
  if (b.n_tokens >= capacity_) return false;
  const int i = b.n_tokens;
  b.token[i] = token;
  b.pos[i] = pos;
  b.n_seq_id[i] = 1;
  b.seq_id[i][0] = 0;
  b.logits[i] = logits ? 1 : 0;
  ++b.n_tokens;
  return true;
}

// The struct is passed by value but holds pointers, so the library reads the batch's own arrays
// without copying the tokens.
std::int32_t decode(llama_context* context, const Batch& batch) { return llama_decode(context, batch.impl_->batch); }

void memory_clear(llama_context* context) { llama_memory_clear(llama_get_memory(context), true); }

// An end of -1 means no upper bound: with positions 0 to 14 held, `from` = 10 leaves 0 to 9. False
// means that this kind of memory can't remove part of a sequence, so the caller can't assume the
// tail is gone.
bool memory_trim(llama_context* context, std::int32_t from) {
  return llama_memory_seq_rm(llama_get_memory(context), 0, from, -1);
}

std::int32_t memory_pos_max(llama_context* context) { return llama_memory_seq_pos_max(llama_get_memory(context), 0); }

// For 100 bytes the first run has room for 50 tokens; an answer of -70 grows the vector to 70 and
// runs again. Short text gets the floor: 6 bytes would give 3, so 8 is used. On success the vector
// shrinks to the real count, on failure it is emptied.
Tokenized tokenize(const llama_model* model, std::string_view text) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const auto length = static_cast<std::int32_t>(text.size());
  Tokenized out;
  out.tokens.resize(std::max<std::size_t>(text.size() / 2, 8));
  // Captures by reference, so the second run sees the vector's new address and size after the
  // resize.
  auto run = [&] {
    return llama_tokenize(vocab, text.data(), length, out.tokens.data(), static_cast<std::int32_t>(out.tokens.size()),
                          false, true);
  };
  std::int32_t n = run();
  // A negative answer is the room needed; INT_MIN means more tokens than an int32 counts.
  if (n < 0 && n != INT_MIN) {
    // Widened to 64 bits before the sign is flipped, so the negation can't overflow.
    out.tokens.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
    n = run();
  }
  if (n < 0) {
    out.tokens.clear();
    out.failure = n;
  } else {
    out.tokens.resize(static_cast<std::size_t>(n));
  }
  return out;
}

bool is_end_of_generation(const llama_model* model, std::int32_t token) {
  return llama_vocab_is_eog(llama_model_get_vocab(model), token);
}

// An answer of -24 means the piece needs 24 bytes, so the string grows from 16 to 24 and the call
// is repeated. The final resize drops unused bytes. One piece may hold only part of a UTF-8
// character, so pieces should be joined before the text is treated as UTF-8.
std::string token_piece(const llama_model* model, std::int32_t token) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::string piece(16, '\0');
  std::int32_t n = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
  if (n < 0) {
    piece.resize(static_cast<std::size_t>(-static_cast<std::int64_t>(n)));
    n = llama_token_to_piece(vocab, token, piece.data(), static_cast<std::int32_t>(piece.size()), 0, false);
  }
  piece.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return piece;
}

std::string default_media_marker() {
  const char* marker = mtmd_default_marker();
  return marker ? std::string(marker) : std::string();
}

BitmapPtr load_bitmap(mtmd_context* projector, const std::string& path) {
  mtmd_helper_bitmap_wrapper loaded =
      mtmd_helper_bitmap_init_from_file(projector, path.c_str(), false, mtmd_helper_init_opt_default());
  // A video context comes back only for video files, which this program never passes; free it
  // all the same rather than leak it.
  if (loaded.video_ctx) mtmd_helper_video_free(loaded.video_ctx);
  return BitmapPtr(loaded.bitmap);
}

ChunksPtr new_chunks() { return ChunksPtr(mtmd_input_chunks_init()); }

std::int32_t tokenize_with_image(mtmd_context* projector, mtmd_input_chunks* chunks, const std::string& text,
                                 const mtmd_bitmap* bitmap) {
  mtmd_input_text input{};
  input.text = text.c_str();
  input.text_len = text.size();
  // Special tokens are added here but not in `tokenize`, so text decoded behind the image doesn't
  // get a second beginning-of-text token.
  input.add_special = true;
  input.parse_special = true;
  // One bitmap is passed, so the text has to hold exactly one media marker.
  const mtmd_bitmap* bitmaps[] = {bitmap};
  return mtmd_tokenize(projector, chunks, &input, bitmaps, 1);
}

std::size_t chunk_tokens(const mtmd_input_chunks* chunks) { return mtmd_helper_get_n_tokens(chunks); }

// Callers should continue from `new_n_past` and not from `n_past` plus `chunk_tokens`, because on
// some models an image takes fewer positions than tokens. The output is written on failure too, so
// check the result before using it.
std::int32_t eval_chunks(mtmd_context* projector, llama_context* context, const mtmd_input_chunks* chunks,
                         std::int32_t n_past, std::int32_t n_batch, bool logits_last, std::int32_t* new_n_past) {
  llama_pos after = n_past;
  const std::int32_t result =
      mtmd_helper_eval_chunks(projector, context, chunks, n_past, 0, n_batch, logits_last, &after);
  *new_n_past = after;
  return result;
}

// The order matters: the repetition step changes the logits before greedy picks the highest. A
// positive temperature only scales them, so logits 2 and 1 at 0.5 become 4 and 2 and the pick
// stays the same. Until the chain takes over, each member sits in its own handle, which frees it
// on an early return.
SamplerPtr build_sampler_chain(const llama_model* model, const SamplerPreset& preset) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  SamplerPtr repetition;
  switch (preset.repetition) {
    case SamplerPreset::Repetition::Dry:
      // The null list with count 0 means that no breaker strings are set for DRY.
      repetition.reset(llama_sampler_init_dry(vocab, preset.dry_multiplier, preset.dry_base, preset.dry_allowed_length,
                                              preset.dry_penalty_last_n, nullptr, 0));
      if (!repetition) return nullptr;
      break;
    case SamplerPreset::Repetition::Penalties:
      repetition.reset(llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), preset.penalty_last_n,
                                                    preset.penalty_repeat, preset.penalty_freq,
                                                    preset.penalty_present));
      if (!repetition) return nullptr;
      break;
    case SamplerPreset::Repetition::None:
      break;
  }
  SamplerPtr temperature(llama_sampler_init_temp(preset.temperature));
  SamplerPtr greedy(llama_sampler_init_greedy());
  llama_sampler_chain_params params = llama_sampler_chain_default_params();
  params.no_perf = false;
  SamplerPtr chain(llama_sampler_chain_init(params));
  // Checked before the first `release()`, since a member released to a null chain would have no
  // owner.
  if (!temperature || !greedy || !chain) return nullptr;
  // The chain owns each member from the moment it is added.
  if (repetition) llama_sampler_chain_add(chain.get(), repetition.release());
  llama_sampler_chain_add(chain.get(), temperature.release());
  llama_sampler_chain_add(chain.get(), greedy.release());
  return chain;
}

std::vector<std::string> sampler_chain_names(const llama_sampler* chain) {
  std::vector<std::string> names;
  const int n = llama_sampler_chain_n(chain);
  for (int i = 0; i < n; ++i) {
    // llama_sampler_chain_get takes a non-const chain but does not change it.
    const llama_sampler* member = llama_sampler_chain_get(const_cast<llama_sampler*>(chain), i);
    const char* name = member ? llama_sampler_name(member) : nullptr;
    // A member without a name still adds an empty entry, so index i of the result matches member i
    // of the chain.
    names.emplace_back(name ? name : "");
  }
  return names;
}

// Since the chain remembers what it sampled, its repetition step depends on earlier calls; one
// chain shared by unrelated replies would carry that history across.
std::int32_t sample(llama_sampler* chain, llama_context* context, std::int32_t index) {
  return llama_sampler_sample(chain, context, index);
}

}  // namespace zelvor_app::inference::llama
