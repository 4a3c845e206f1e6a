// The command table: every command the pages can call. Each subsystem declares and defines the
// registration of the commands whose bodies it owns; this table calls each of them. A name that
// is not registered is answered "Command {name} not found".
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

// Builds the table of every registered command.
CommandTable build_command_table();

// Registration of the commands whose short bodies live here: the system information.
void register_system_commands(CommandTable& table);

}  // namespace zelvor_app
