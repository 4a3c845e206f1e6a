#include "inference/backend.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "inference/llama_binding.h"

namespace zelvor_app::inference {

namespace fs = std::filesystem;

namespace {

// Set when llama_backend_init has been called, cleared when llama_backend_free is called.
std::atomic<bool> BACKEND_STARTED{false};

}  // namespace

class BackendToken {
 public:
  BackendToken() = default;
  ~BackendToken() {
    bool expected = true;
    if (BACKEND_STARTED.compare_exchange_strong(expected, false)) llama::backend_free();
  }
  BackendToken(const BackendToken&) = delete;
  BackendToken& operator=(const BackendToken&) = delete;
};

namespace {

// The set-once holder of one handle, filled by the first successful start and kept until the
// process ends, so the backend is never freed while the program runs. The mutex also makes
// concurrent first calls start the backend once: the second waits and takes the first's handle
// instead of failing.
struct BackendHolder {
  std::mutex mutex;
  std::optional<BackendHandle> handle;
};

BackendHolder& backend_holder() {
  static BackendHolder holder;
  return holder;
}

void register_backend_libraries() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return;
  for (const fs::path& folder : runtime_library_folders(exe.parent_path())) {
    std::error_code status_error;
    if (fs::is_directory(folder, status_error)) llama::load_backends_from(folder.string());
  }
}

}  // namespace

std::vector<fs::path> runtime_library_folders(const fs::path& exe_folder) {
  return {exe_folder, (exe_folder / ".." / "lib" / "kardelo").lexically_normal()};
}

std::variant<BackendHandle, EngineError> init_llama_backend() {
  BackendHolder& holder = backend_holder();
  std::lock_guard<std::mutex> guard(holder.mutex);
  if (holder.handle) return *holder.handle;
  llama::route_library_logs();
  register_backend_libraries();
  bool expected = false;
  if (!BACKEND_STARTED.compare_exchange_strong(expected, true)) {
    return EngineError::api("backend init: the llama.cpp backend is already initialised");
  }
  llama::backend_init();
  holder.handle = std::make_shared<const BackendToken>();
  return *holder.handle;
}

bool backend_started() { return BACKEND_STARTED.load(); }

}  // namespace zelvor_app::inference
