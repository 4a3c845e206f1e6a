// The window shell: one GTK 3 window `main` holding a WebKitGTK view of the embedded web
// interface, with the page bridge, native dialogs and file drops.
#pragma once

#include <functional>

#include "common/result.h"
#include "lib/dispatcher.h"

namespace kardelo::window {

// Runs the window on the calling thread, which becomes the GTK main thread: creates `main`,
// starts loading index.html, runs `setup` on a thread of its own while the page loads (no
// command is served before it returns, then `dispatcher.open()` is called), and serves the page
// until the window is closed. `app` and `dispatcher` must outlive the process's use of them: the
// setup thread may still run when this returns.
// Answers the exit status: 0 when the window was closed, 1 when GTK cannot start or `setup`
// fails (its message is written to standard error and shown in a dialog).
int run_window(zelvor_app::AppHandle& app, zelvor_app::Dispatcher& dispatcher,
               const std::function<vxr_core::Status()>& setup);

// Ends the window's event loop from any thread (run_window then returns 0), as a restart does.
void quit_window_loop();

}  // namespace kardelo::window
