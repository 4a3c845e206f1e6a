// Loading a downloaded local model into memory: the seam between the model commands (which know
// the catalogue, the manifest and the settings) and the inference backend (which knows how to
// bring the weights and the projector up).
//
// The program's loader is chosen once, in the setup step (lib/setup.cpp), and kept in
// `AppState::model_loader`; the setup step's automatic load and the model commands
// (`activate_local_model`, `set_escalation_enabled`) call it through `load_local_model` below.
// Until an inference backend is installed there, the loader is `unavailable_model_loader()`,
// which fails every load, so the program behaves as for a model that cannot be loaded (the
// command answers "Failed to load model into memory"); it never pretends a model is loaded.
// Tests install their own loader in the state they build.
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

// The loader of a build without an inference backend: every load fails with
// "API error: model load: no local inference backend in this build".
LocalModelLoader unavailable_model_loader();

// Loads a catalogue model with `loader`. Answers null, writing nothing, when the id is not in the
// catalogue (exact comparison), when its manifest status is not Downloaded, or when the catalogue
// entry lacks a weights or a projector file. Answers null and logs
// "failed to load local model <id>: <message>" when the loader fails; a loader that answers a null
// handle counts as a failure. Otherwise answers the new handle. An empty `loader` behaves as
// `unavailable_model_loader()`. Thread-safe; takes no lock.
std::shared_ptr<LocalModel> load_local_model(const LocalModelLoader& loader, const std::filesystem::path& models_dir,
                                             const std::string& model_id);

}  // namespace zelvor_app
