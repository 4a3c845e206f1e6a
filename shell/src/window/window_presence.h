// One window per data folder. The window program that holds the data folder listens on a socket
// inside it; a second start that finds the folder held asks that window, through the socket, to
// come forward, and shows no window of its own.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "common/result.h"

namespace kardelo::window {

// The socket's file in the data folder (private to the user, as the folder is).
inline constexpr const char* WINDOW_SOCKET_NAME = "window.sock";

// How long a second start waits for the running window's answer.
inline constexpr int WINDOW_FORWARD_TIMEOUT_MS = 5000;

// Listens on the data folder's socket on the GTK main loop while it lives: each request brings
// `window` forward (shown, de-iconified, raised and focused, with the requesting start's
// startup-notification time when it sent one) and is answered "ok". Construct and destroy on
// the GTK main thread, with the data folder's lock held (a socket file an earlier run left
// behind is replaced). A socket that cannot be made is one warning line: the window works on,
// and a second start then only says that Kardelo already runs. Not copyable.
class WindowPresence {
 public:
  WindowPresence(GtkWindow* window, const std::filesystem::path& data_dir);
  ~WindowPresence();
  WindowPresence(const WindowPresence&) = delete;
  WindowPresence& operator=(const WindowPresence&) = delete;

 private:
  GSocketService* service_ = nullptr;
};

// Asks the window holding `data_dir` to come forward; `startup_id` is this start's
// startup-notification id (DESKTOP_STARTUP_ID, may be empty), which carries the time of the
// operator's action. Answers once that window said it did, within WINDOW_FORWARD_TIMEOUT_MS.
// Errors say why not, with the socket's path: nothing listens (the folder's holder has no
// window, such as a test host, or its socket is gone), the path is too long for a socket, or no
// answer came. Uses no GTK; safe before GTK starts.
vxr_core::Status ask_window_forward(const std::filesystem::path& data_dir, const std::string& startup_id);

}  // namespace kardelo::window
