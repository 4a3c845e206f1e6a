/*
 * One mutex guards the managed state, the event sink and the restart hook. A callback is copied
 * out under the lock and called after its release, so a sink or hook may use the handle again
 * without deadlock.
 */
#include "lib/app_handle.h"

namespace zelvor_app {

AppHandle::AppHandle(DesktopServices services)
    : services_(std::move(services)), tasks_(std::make_unique<TaskPool>("tasks", 4)) {}

// Destroys the pool while the state, the sink and the mutex still exist for its tasks.
AppHandle::~AppHandle() { tasks_.reset(); }

bool AppHandle::manage(std::unique_ptr<AppState> state) {
  std::lock_guard<std::mutex> g(mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

// The lock covers the pointer, not the object behind it.
AppState* AppHandle::state() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_.get();
}

void AppHandle::emit(const std::string& event, const Json& payload) {
  std::function<void(const std::string&, const Json&)> sink;
  {
    std::lock_guard<std::mutex> g(mutex_);
    sink = sink_;
  }
  if (sink) sink(event, payload);
}

void AppHandle::set_event_sink(std::function<void(const std::string&, const Json&)> sink) {
  std::lock_guard<std::mutex> g(mutex_);
  sink_ = std::move(sink);
}

void AppHandle::set_restart_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(mutex_);
  restart_hook_ = std::move(hook);
}

bool AppHandle::restart() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(mutex_);
    hook = restart_hook_;
  }
  if (!hook) return false;
  hook();
  return true;
}

}  // namespace zelvor_app
