// The question before the window closes while the page holds unsaved edits. The window asks
// the page how many rows carry unsaved edits (its function `unsavedEditCount`); with none, or
// when the page does not answer in time, it closes at once; otherwise a native question offers
// to stay or to discard the edits and close.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace kardelo::window {

class CloseGuard {
 public:
  // Guards the closing of `window`, which shows `view`. Main thread only. The guard must
  // outlive the window's main loop; callbacks that arrive after it is gone do nothing.
  CloseGuard(GtkWindow* window, WebKitWebView* view);
  ~CloseGuard();
  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kardelo::window
