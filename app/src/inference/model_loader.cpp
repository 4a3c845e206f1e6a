/*
 * Wraps load_model_files in a lambda that captures nothing, so the loader itself holds no state.
 */
#include "inference/model_loader.h"

#include "inference/local_model.h"

namespace zelvor_app::inference {

LocalModelLoader llama_model_loader() {
  return [](const LocalModelFiles& files) { return load_model_files(files.weights, files.projector); };
}

}  // namespace zelvor_app::inference
