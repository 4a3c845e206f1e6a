#include "project/project_lock.h"

#include <map>
#include <memory>
#include <string>

namespace vxr_core::project {

namespace fs = std::filesystem;

ProjectLockGuard project_lock(const fs::path& projects_dir, std::string_view id) {
  // Entries live for the process: a lock handed out must never be destroyed while held, and the
  // number of projects one session touches is small.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> registry;
  std::error_code ec;
  fs::path folder = fs::absolute(projects_dir / fs::path(std::string(id)), ec);
  if (ec) folder = projects_dir / fs::path(std::string(id));
  std::recursive_mutex* m = nullptr;
  {
    std::lock_guard<std::mutex> g(registry_mutex);
    auto& slot = registry[folder.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::recursive_mutex>();
    m = slot.get();
  }
  return ProjectLockGuard(*m);
}

}  // namespace vxr_core::project
