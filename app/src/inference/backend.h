// The process-wide llama.cpp backend: started once, after the ggml backend libraries in the
// program's runtime library folders are registered, and kept for the life of the process.
#pragma once

#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "inference/engine_error.h"

namespace zelvor_app::inference {

// Keeps the backend alive while it exists; the last handle to go stops the backend (which, with
// the process-wide holder keeping one, happens only at process end). Thread-safe to copy.
class BackendToken;
using BackendHandle = std::shared_ptr<const BackendToken>;

// The folders searched for ggml backend libraries, relative to the executable's folder E, in
// this order: E itself, then E/../lib/kardelo (the installed layout keeps the program's private
// libraries there).
std::vector<std::filesystem::path> runtime_library_folders(const std::filesystem::path& exe_folder);

// A handle on the started backend. The first call registers the backend libraries of every
// runtime folder that exists and starts the backend; later calls return a new handle at once.
// Error: EngineError Api "backend init: ..." when the backend is marked started by someone
// else while no handle is held. Thread-safe: concurrent first calls start the backend once and
// all get a handle.
std::variant<BackendHandle, EngineError> init_llama_backend();

// Whether llama_backend_init has run and llama_backend_free has not. Thread-safe.
bool backend_started();

}  // namespace zelvor_app::inference
