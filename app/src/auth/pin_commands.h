// Registration of the PIN lock's commands (auth_status, setup_pin, verify_pin, …); their bodies
// live in auth/pin.h.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_auth_commands(CommandTable& table);

}  // namespace zelvor_app
