// Registration of the update commands: check_for_update, download_and_install_update and
// restart_app.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_update_commands(CommandTable& table);

}  // namespace zelvor_app
