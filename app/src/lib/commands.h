// The command table: every command the pages can call. Each subsystem registers the commands
// whose bodies it owns; a name that is not registered is answered "Command {name} not found".
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

// Builds the table of every registered command.
CommandTable build_command_table();

// Registration of each subsystem's commands.
void register_preference_commands(CommandTable& table);
void register_auth_commands(CommandTable& table);
void register_dispatcher_commands(CommandTable& table);
void register_project_commands(CommandTable& table);
void register_export_commands(CommandTable& table);
void register_processing_commands(CommandTable& table);
void register_status_command(CommandTable& table);
void register_local_model_commands(CommandTable& table);
void register_lan_commands(CommandTable& table);
void register_update_commands(CommandTable& table);

}  // namespace zelvor_app
