/*
 * Loads a vision-language model in dependency order: backend, weights, projector, chat template.
 * `build` stores each part in the caller's record as soon as it exists and stops at the first
 * error. `load_model_files` owns that record and turns an error into its display text.
 */
#include "inference/local_model.h"

#include <variant>

#include "text/unicode.h"

namespace zelvor_app::inference {

namespace {

// Fills a record in place because its lock holds a mutex and can't be moved or copied.
std::variant<LocalModel*, EngineError> build(LocalModel& out, const std::filesystem::path& weights,
                                             const std::filesystem::path& projector) {
  auto backend = init_llama_backend();
  if (auto* error = std::get_if<EngineError>(&backend)) return *error;
  out.backend = std::get<BackendHandle>(std::move(backend));

  const std::string weights_text = weights.string();
  // The loader receives a C string, so a NUL would make it open a different, shorter path.
  if (weights_text.find('\0') != std::string::npos) {
    return EngineError::api("model load: the weights path holds a NUL character");
  }
  if (!vxr_core::text::is_valid_utf8(weights_text)) {
    // The message must itself be valid text, so the bad bytes are sanitized before the path is
    // quoted.
    return EngineError::api("model load: the weights path is not valid UTF-8: " +
                            vxr_core::text::sanitize_utf8(weights_text));
  }
  out.model = llama::load_model(weights_text, GPU_LAYERS);
  if (!out.model) return EngineError::api("model load: llama.cpp returned no model for " + weights_text);

  const std::string projector_text = projector.string();
  if (!vxr_core::text::is_valid_utf8(projector_text)) return EngineError::api("invalid mmproj path encoding");
  if (projector_text.find('\0') != std::string::npos) {
    return EngineError::api("mmproj init: the projector path holds a NUL character");
  }
  // Needs the loaded weights, as the projector is created against this very model and must not
  // outlive it.
  out.projector = llama::init_projector(projector_text, out.model.get(), true, IMAGE_MAX_TOKENS);
  if (!out.projector) return EngineError::api("mmproj init: mtmd returned no context for " + projector_text);

  out.chat_template = llama::model_chat_template(out.model.get());
  return &out;
}

}  // namespace

vxr_core::Result<std::shared_ptr<LocalModel>> load_model_files(const std::filesystem::path& weights,
                                                               const std::filesystem::path& projector) {
  // Allocated before loading starts, so the parts already sit at their final address when the
  // pointer is shared.
  auto model = std::make_shared<LocalModel>();
  auto built = build(*model, weights, projector);
  // On failure, releasing the partly built record frees the projector, the model and the
  // backend handle in that order.
  if (auto* error = std::get_if<EngineError>(&built)) return vxr_core::Error{error->display()};
  return model;
}

}  // namespace zelvor_app::inference
