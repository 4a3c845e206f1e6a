// Registration of `get_status`, the counters of a project's current or last run.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_status_command(CommandTable& table);

}  // namespace zelvor_app
