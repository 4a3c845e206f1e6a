// The test host: the same core and the same assets as the window, served on 127.0.0.1 to a real
// browser, with the page bridge over HTTP. Started only by an explicit command-line option.
//
// Every request must carry the per-run token (query `token` on the first page load, which sets
// an HttpOnly SameSite=Strict cookie; or the header X-Kardelo-Token). The Host header must name
// 127.0.0.1 and this port, and an Origin header, when sent, must be this origin.
//
// Routes: GET /, /index.html and the asset paths; GET /__bridge/test-host-bridge.js (the page
// bridge over this HTTP transport, loaded first by every HTML page); POST /ipc/<name> (JSON
// arguments, answers {"ok":true,"value":...} or {"ok":false,"error":"..."}); GET /__bridge/events
// (server-sent events); POST /__bridge/dialog (a page dialog, answered from the answers a test queued);
// POST /__test/dialog-answer {"kind","answer"}; GET /__test/dialogs (the dialogs the page asked
// for); POST /__test/drag-drop {"type","paths"} (a window drag-and-drop event).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/dispatcher.h"

namespace kardelo {

class TestHost {
 public:
  TestHost(zelvor_app::AppHandle& app, zelvor_app::Dispatcher& dispatcher);
  ~TestHost();

  // Binds 127.0.0.1:`port` (0 picks a free port). Answers the bound port or an error.
  vxr_core::Result<std::uint16_t> bind(std::uint16_t port);
  // Serves until `stop` is called. Blocks.
  void serve();
  void stop();

  const std::string& token() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kardelo
