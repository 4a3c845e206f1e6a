// Registration of the desktop export commands, which write the page's content where the operator
// chose.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_export_commands(CommandTable& table);

}  // namespace zelvor_app
