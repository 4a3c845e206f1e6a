#include "auth/pin.h"

#include "lib/commands.h"

namespace zelvor_app {

bool pin_is_set(const std::filesystem::path& data_dir) {
  std::error_code ec;
  return std::filesystem::exists(data_dir / ".pin_hash", ec);
}

void register_auth_commands(CommandTable& table) {
  table.add({.name = "auth_status", .uses_state = true, .body = [](CommandCall& c) {
               Json status;
               status["pin_set"] = pin_is_set(c.state->data_dir);
               status["biometric_available"] = false;
               status["biometric_enabled"] = false;
               status["unlocked"] = c.state->unlocked.load();
               return Reply::success(std::move(status));
             }});
}

}  // namespace zelvor_app
