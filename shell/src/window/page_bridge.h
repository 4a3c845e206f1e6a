// The window side of the page bridge: receives the page's requests from the script message
// handler "kardelo" (commands and dialogs), answers each through its one-shot WebKit reply, and
// pushes events into the page. Everything here runs on the GTK main thread; command replies
// come back from the dispatcher's thread and are posted to the main loop before they touch
// WebKit.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/dispatcher.h"

namespace kardelo::window {

class PageBridge {
 public:
  // `view` must outlive the bridge's use on the main loop; the bridge tracks it weakly and
  // drops events and replies once it is gone.
  PageBridge(zelvor_app::Dispatcher& dispatcher, WebKitWebView* view, GtkWindow* parent);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Registers the handler on `content` and injects the page script `bridge_source` into every
  // top frame loaded from the asset scheme. Main thread only.
  void install(WebKitUserContentManager* content, const std::string& bridge_source);

  // Receives the page's answer to the window's question before it closes (a "close-answer"
  // message: the number of rows with unsaved edits). Main thread only.
  void on_close_answer(std::function<void(long)> handler);

  // Pushes an event to the page. Thread-safe: posts to the main loop.
  void emit(const std::string& event, const zelvor_app::Json& payload);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kardelo::window
