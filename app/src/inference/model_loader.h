// The program's model loader: brings a downloaded catalogue model up with llama.cpp and its
// multimodal projector. Installed by the setup step into AppState::model_loader.
#pragma once

#include "local_model/loader.h"

namespace zelvor_app::inference {

// Loads the weights and the projector of `files` (load_model_files); the error is the display
// text of the failure. Thread-safe.
LocalModelLoader llama_model_loader();

}  // namespace zelvor_app::inference
