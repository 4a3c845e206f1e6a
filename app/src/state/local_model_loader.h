// The seam through which a downloaded local model is brought into memory: the files of one model
// and the loader that the setup step keeps in `AppState::model_loader`. The model commands
// (local_model/loader.h) call it; the inference backend (inference/model_loader.h) provides it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace zelvor_app {

// A loaded local model (weights, projector, chat template, inference lock). Defined by the
// inference backend; everything here only passes the shared handle around. The model is freed
// when its last holder lets go.
struct LocalModel;

// The files of one downloaded catalogue model, resolved by `load_local_model`.
struct LocalModelFiles {
  std::string model_id;
  std::filesystem::path weights;    // the first catalogue file whose name lacks "mmproj"
  std::filesystem::path projector;  // the first catalogue file whose name holds "mmproj"
};

// Loads a model from its files.
//
// Contract for implementations:
// - Called only for a catalogue model whose manifest status is Downloaded, with both paths
//   inside the models folder; the files may still be missing or damaged (the load then fails).
// - Runs on the calling thread and returns only when the model is ready or the load has failed;
//   it may take seconds. Callers hold no AppState lock while it runs.
// - Thread-safe: may be called from the command thread, a task thread and the setup step, also
//   concurrently; two loads of the same files give two independent models.
// - Success: a non-null handle that owns everything it loaded. Failure: an error whose message
//   is the display text of the failure, e.g. "API error: model load: <reason>"; nothing is left
//   half-built. The caller writes "failed to load local model <id>: <message>" to the log.
// - Never changes the manifest, the settings or AppState.
using LocalModelLoader = std::function<vxr_core::Result<std::shared_ptr<LocalModel>>(const LocalModelFiles&)>;

}  // namespace zelvor_app
