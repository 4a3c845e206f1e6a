// The question before the window closes while the page holds unsaved edits. The window asks
// the page how many rows carry unsaved edits (its function `unsavedEditCount`), and the page
// answers through the bridge's message channel ("close-answer", passed on by the PageBridge to
// `page_answered`); with none, or when the page does not answer in time, the window closes at
// once; otherwise a native question offers to stay or to discard the edits and close.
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

  // The page's answer: the number of rows with unsaved edits. Ignored unless the window is
  // waiting for it. Main thread only.
  void page_answered(long count);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kardelo::window
