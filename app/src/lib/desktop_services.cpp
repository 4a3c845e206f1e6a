// The desktop services of a Linux session: gio's default URI handler, libnotify notifications
// and the GNOME notification settings panel. Child programs are started with an argument
// vector, never through a shell.
#include <cstdio>
#include <mutex>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "lib/app_handle.h"

namespace zelvor_app {

namespace {

vxr_core::Status launch_default_for_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    // The message belongs to the GError, so it is copied before g_error_free releases it.
    std::string text = error ? error->message : "no handler for " + uri;
    if (error) g_error_free(error);
    return vxr_core::Error{text};
  }
  return {};
}

vxr_core::Status show_notification(const std::string& title, const std::string& body) {
  static std::once_flag init_once;
  static bool initialised = false;
  // Initialisation is tried once per process, by whichever thread comes first. A failed try is not
  // repeated: every later call then answers the error above.
  std::call_once(init_once, [] { initialised = notify_init("Kardelo"); });
  if (!initialised) return vxr_core::Error{"the notification service could not be initialised"};
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  vxr_core::Status result;
  if (!notify_notification_show(n, &error)) {
    result = vxr_core::Error{error ? error->message : "unknown error"};
    if (error) g_error_free(error);
  }
  // notify_notification_new gave this function a reference; it is dropped here after success and
  // failure alike.
  g_object_unref(G_OBJECT(n));
  return result;
}

vxr_core::Status open_notification_settings() {
  gchar* program = g_find_program_in_path("gnome-control-center");
  // A null result owns nothing, so this return needs no g_free.
  if (!program) return vxr_core::Error{"gnome-control-center not found"};
  gchar* argv[] = {program, const_cast<gchar*>("notifications"), nullptr};
  GError* error = nullptr;
  // Success means only that the process was started; the panel's own exit status is not seen. GLib
  // reaps the child under the default flags.
  gboolean ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  // Freed only now because argv points at this string during the spawn.
  g_free(program);
  if (!ok) {
    std::string text = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return vxr_core::Error{text};
  }
  return {};
}

}  // namespace

// The permission state is the constant "granted"; the desktop is not asked.
DesktopServices linux_desktop_services() {
  return DesktopServices{
      .open_uri = launch_default_for_uri,
      .notify = show_notification,
      .open_notification_settings = open_notification_settings,
      .notification_permission = [] { return std::string("granted"); },
  };
}

}  // namespace zelvor_app
