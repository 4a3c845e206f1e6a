// Loading a downloaded local model into memory: the seam between the model commands (which know
// the catalogue, the manifest and the settings) and the inference backend (which knows how to
// bring the weights and the projector up).
//
// The program's loader is chosen once, in the setup step (composition/setup.cpp), and kept in
// `AppState::model_loader`; the setup step's automatic load and the model commands
// (`activate_local_model`, `set_escalation_enabled`) call it through `load_local_model` below.
// Until an inference backend is installed there, the loader is `unavailable_model_loader()`,
// which fails every load, so the program behaves as for a model that cannot be loaded (the
// command answers "Failed to load model into memory"); it never pretends a model is loaded.
// Tests install their own loader in the state they build.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "state/local_model_loader.h"

namespace zelvor_app {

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
