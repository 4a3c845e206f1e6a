// The window shell: one GTK 3 window `main` holding a WebKitGTK view of the embedded web
// interface, with the page bridge, native dialogs and file drops.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"
#include "lib/dispatcher.h"

namespace kardelo::window {

// Runs the window on the calling thread, which becomes the GTK main thread: creates `main`,
// starts loading index.html, listens for later starts on the same data folder (`data_dir`, whose
// lock the caller holds: WindowPresence), runs `setup` on a thread of its own while the page
// loads (no command is served before it returns, then `dispatcher.open()` is called), and serves
// the page until the window is closed. `app` and `dispatcher` must outlive the process's use of
// them: the setup thread may still run when this returns.
// Answers the exit status: 0 when the window was closed, 1 when GTK cannot start or `setup`
// fails (its message is written to standard error and shown in a dialog).
int run_window(zelvor_app::AppHandle& app, zelvor_app::Dispatcher& dispatcher, const std::filesystem::path& data_dir,
               const std::function<vxr_core::Status()>& setup);

// A start that could not claim the data folder (`refusal`; `data_dir` the folder, when known).
// When a Kardelo window holds the folder (the refusal's code is EWOULDBLOCK), that window is
// asked to come forward, and 0 is answered: this start shows nothing. Otherwise, or when it
// does not answer, the refusal is written to standard error and shown in a dialog of its own,
// with no empty window behind it, and 1 is answered.
int refuse_start(const vxr_core::Error& refusal, const std::optional<std::filesystem::path>& data_dir);

// Ends the window's event loop from any thread (run_window then returns 0), as a restart does.
void quit_window_loop();

}  // namespace kardelo::window
