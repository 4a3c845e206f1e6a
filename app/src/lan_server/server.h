// The LAN HTTP server: start, restart and stop of one server run with its access token. Only one
// run is current at a time; a run told to stop finishes its requests in progress while the next
// one starts.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "lib/app_handle.h"

namespace zelvor_app {

// Stops the running server (sends its stop signal, does not wait for it) and, when `enabled`,
// binds a new listening socket on the bind address (0.0.0.0 unless changed with
// set_lan_bind_address) at `port` (0 means DEFAULT_LAN_PORT), makes a new token, starts serving
// on a thread of its own and stores the new LanServerHandle in `state.lan_server`. The socket
// uses SO_REUSEADDR and never SO_REUSEPORT, so a port held by another program is refused; an
// address still in use is retried up to 10 times, 50 ms apart, holding the lan_server lock.
// Errors: "無法綁定埠 {port}（可能已被其他程式占用）：{e}", or the token's failure; the slot is
// then empty. Thread-safe.
vxr_core::Status restart_lan_server(AppHandle& app, AppState& state, std::uint16_t port, bool enabled);

// The address later starts bind to. "0.0.0.0" by default; tests and the test host use
// "127.0.0.1" so nothing listens on other interfaces. Thread-safe.
void set_lan_bind_address(std::string address);

// Waits until every server run that was told to stop has ended its requests and its thread (a
// run still current is not waited for). Tests call it before the AppHandle goes away.
void wait_for_stopped_lan_servers();

}  // namespace zelvor_app
