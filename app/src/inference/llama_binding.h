// The one place where the program calls llama.cpp, ggml and mtmd. Each function wraps one
// library call (or a short fixed sequence of them) and hands back its result unchanged, so the
// inference logic in the files beside this one reads as plain C++ and never sees a library
// header. Library objects come back as owning handles that free them with the right call.
//
// Thread safety follows the library: the model and projector may be read from several threads
// but are used for inference by one worker at a time (the model's inference lock); a context,
// batch, sampler chain, bitmap or chunk list belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/sampler_preset.h"

struct ggml_threadpool;
struct llama_model;
struct llama_context;
struct llama_sampler;
struct mtmd_context;
struct mtmd_bitmap;
struct mtmd_input_chunks;

namespace zelvor_app::inference::llama {

struct ModelFree {
  void operator()(llama_model* model) const;
};
struct ProjectorFree {
  void operator()(mtmd_context* projector) const;
};
// Frees a context, then the CPU thread pool it decodes with (when it has one of its own).
struct ContextFree {
  ggml_threadpool* threadpool = nullptr;
  void operator()(llama_context* context) const;
};
struct SamplerFree {
  void operator()(llama_sampler* sampler) const;
};
struct BitmapFree {
  void operator()(mtmd_bitmap* bitmap) const;
};
struct ChunksFree {
  void operator()(mtmd_input_chunks* chunks) const;
};

using ModelPtr = std::unique_ptr<llama_model, ModelFree>;
using ProjectorPtr = std::unique_ptr<mtmd_context, ProjectorFree>;
using ContextPtr = std::unique_ptr<llama_context, ContextFree>;
using SamplerPtr = std::unique_ptr<llama_sampler, SamplerFree>;
using BitmapPtr = std::unique_ptr<mtmd_bitmap, BitmapFree>;
using ChunksPtr = std::unique_ptr<mtmd_input_chunks, ChunksFree>;

// ---- backend ----------------------------------------------------------------------------------

// Sends the libraries' own log lines to the program's log: warnings and errors are kept, the
// informational chatter of every load is dropped. Idempotent; thread-safe.
void route_library_logs();

// ggml_backend_load_all_from_path: registers the backend libraries found in `folder`.
void load_backends_from(const std::string& folder);

// llama_backend_init / llama_backend_free.
void backend_init();
void backend_free();

// One compute device as ggml's registry reports it; texts are the library's bytes as they are.
struct DeviceRecord {
  std::optional<std::string> name;
  std::optional<std::string> description;
  int type = 0;  // ggml_backend_dev_type
  std::uint64_t memory_total = 0;
};

// Every device of the registry in its order; an index without a device is skipped.
std::vector<DeviceRecord> list_devices();

// ---- model and projector -----------------------------------------------------------------------

// llama_model_load_from_file with the default model parameters and `gpu_layers` offloaded
// layers. Null when llama.cpp returns no model.
ModelPtr load_model(const std::string& path, std::int32_t gpu_layers);

// mtmd_init_from_file against `model` with the default projector parameters, GPU use on, and
// at most `image_max_tokens` tokens per image. Null when no context comes back.
ProjectorPtr init_projector(const std::string& path, const llama_model* model, bool use_gpu,
                            std::int32_t image_max_tokens);

// llama_model_chat_template with no template name; none when the model has no template.
std::optional<std::string> model_chat_template(const llama_model* model);

// llama_chat_apply_template of one message, as llama.cpp answers it: the full length of the
// templated text (written into `buf` as far as `length` allows) or a negative error code.
std::int32_t apply_chat_template(const char* chat_template, const char* role, const char* content, bool add_assistant,
                                 char* buf, std::int32_t length);

// ---- context and batches -----------------------------------------------------------------------

struct ContextSettings {
  std::uint32_t n_ctx = 0;
  bool flash_attention = false;
  int type_k = 1;              // ggml type of the K cache (8 = Q8_0)
  int type_v = 1;              // ggml type of the V cache
  std::int32_t n_threads = 0;  // 0 keeps llama.cpp's default for generation and batches
};

// llama_init_from_model with the default context parameters changed as `settings` says, with a
// CPU thread pool of its own attached (llama_attach_threadpool): its threads live as long as the
// context instead of being started and joined for every decode, which on a small model costs as
// much as the decode itself. Without a pool (the CPU backend offers none) the context decodes as
// llama.cpp does by default. Null when llama.cpp returns no context.
ContextPtr new_context(llama_model* model, const ContextSettings& settings);

// The most tokens one llama_decode of the context accepts (llama_n_batch).
std::int32_t context_batch_limit(llama_context* context);

// A llama batch of one sequence for up to `capacity` tokens (llama_batch_init / _free).
class Batch {
 public:
  explicit Batch(std::int32_t capacity);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  std::int32_t capacity() const { return capacity_; }
  std::int32_t size() const;
  void clear();
  // Adds a token of sequence 0 at `pos`; false when the batch is full.
  bool add(std::int32_t token, std::int32_t pos, bool logits);

 private:
  friend std::int32_t decode(llama_context* context, const Batch& batch);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::int32_t capacity_;
};

// llama_decode: 0 on success, else llama.cpp's code.
std::int32_t decode(llama_context* context, const Batch& batch);

// llama_memory_clear of the context's memory, data buffers included.
void memory_clear(llama_context* context);

// llama_memory_seq_rm of sequence 0 from position `from` to the end; llama.cpp's answer.
bool memory_trim(llama_context* context, std::int32_t from);

// The highest position of sequence 0 in the context's memory, -1 when empty.
std::int32_t memory_pos_max(llama_context* context);

// ---- vocabulary ------------------------------------------------------------------------------------

struct Tokenized {
  std::vector<std::int32_t> tokens;
  std::int32_t failure = 0;  // llama.cpp's negative answer when it could not tokenize, else 0
};

// The tokens of `text` (at most INT_MAX bytes) on the model's vocabulary, no special tokens added,
// special-token text parsed. As llama.cpp's common_tokenize: a first llama_tokenize with room for
// half as many tokens as bytes (at least 8), a second with the room it asked for.
Tokenized tokenize(const llama_model* model, std::string_view text);

// llama_vocab_is_eog.
bool is_end_of_generation(const llama_model* model, std::int32_t token);

// The text of `token`, not stripped, special tokens not rendered. As llama.cpp's
// common_token_to_piece: a small buffer first, a second llama_token_to_piece with the room it
// asked for. Empty when llama.cpp gives no text.
std::string token_piece(const llama_model* model, std::int32_t token);

// ---- images --------------------------------------------------------------------------------------

// mtmd's default media marker text.
std::string default_media_marker();

// mtmd_helper_bitmap_init_from_file of an image file; null when it cannot be loaded.
BitmapPtr load_bitmap(mtmd_context* projector, const std::string& path);

// mtmd_input_chunks_init.
ChunksPtr new_chunks();

// mtmd_tokenize of `text` (special tokens added and parsed) with one bitmap: 0 on success,
// 1 when markers and bitmaps do not match, 2 on an image preprocessing error.
std::int32_t tokenize_with_image(mtmd_context* projector, mtmd_input_chunks* chunks, const std::string& text,
                                 const mtmd_bitmap* bitmap);

// Number of tokens of the chunks (text and image), as the KV cache will hold them.
std::size_t chunk_tokens(const mtmd_input_chunks* chunks);

// mtmd_helper_eval_chunks from position `n_past` in sequence 0, batches of `n_batch`;
// 0 on success with the position after the last chunk in `new_n_past`.
std::int32_t eval_chunks(mtmd_context* projector, llama_context* context, const mtmd_input_chunks* chunks,
                         std::int32_t n_past, std::int32_t n_batch, bool logits_last, std::int32_t* new_n_past);

// ---- sampling --------------------------------------------------------------------------------------

// The sampler chain of a preset: its repetition step (DRY over the model's vocabulary, or
// penalties), temperature, greedy. Members made before a failure are freed; null when llama.cpp
// refuses a member.
SamplerPtr build_sampler_chain(const llama_model* model, const SamplerPreset& preset);

// The names of a chain's members, in chain order.
std::vector<std::string> sampler_chain_names(const llama_sampler* chain);

// llama_sampler_sample from the logits of output `index` (-1: the last one); the chain records
// the token.
std::int32_t sample(llama_sampler* chain, llama_context* context, std::int32_t index);

}  // namespace zelvor_app::inference::llama
