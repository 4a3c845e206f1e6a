// The application handle: what commands, background tasks and server handlers reach the rest of
// the application through. It holds the one managed AppState, the event sink of the window host
// (the GTK window or the test host), the background task pool and the desktop services.
// Thread-safe: every member may be used from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "lib/json.h"
#include "lib/task_pool.h"
#include "state/app_state.h"

namespace zelvor_app {

using vxr_core::Error;
using vxr_core::Result;
using vxr_core::Status;

// Services of the desktop that the core hands work to. Replaceable for tests.
struct DesktopServices {
  // Opens a URI with the desktop's default handler.
  std::function<Status(const std::string& uri)> open_uri;
  // Shows a system notification; answers the service's error when it could not be shown.
  std::function<Status(const std::string& title, const std::string& body)> notify;
  // Opens the desktop's notification settings.
  std::function<Status()> open_notification_settings;
  // The notification permission state, lower case.
  std::function<std::string()> notification_permission;
};

// The services of this Linux desktop: gio's default handler, libnotify, the GNOME settings panel.
DesktopServices linux_desktop_services();

class AppHandle {
 public:
  explicit AppHandle(DesktopServices services);
  ~AppHandle();

  // Registers the one AppState. A second registration is refused (false) and the object dropped.
  bool manage(std::unique_ptr<AppState> state);
  // The registered state, or null before the setup step has registered it.
  AppState* state() const;

  // Sends an event to the pages. Before a host has installed its sink, events are dropped.
  void emit(const std::string& event, const Json& payload);
  void set_event_sink(std::function<void(const std::string&, const Json&)> sink);

  TaskPool& tasks() { return *tasks_; }
  const DesktopServices& desktop() const { return services_; }

  // Asks the host to restart the program. False when no host has set a restart hook.
  void set_restart_hook(std::function<void()> hook);
  bool restart();

 private:
  DesktopServices services_;
  mutable std::mutex mutex_;
  std::unique_ptr<AppState> state_;
  std::function<void(const std::string&, const Json&)> sink_;
  std::function<void()> restart_hook_;
  std::unique_ptr<TaskPool> tasks_;
};

}  // namespace zelvor_app
