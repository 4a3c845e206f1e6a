/*
 * Passes one table through each subsystem's registration in turn; CommandTable::add asserts on a
 * repeated name, so names must be unique across all subsystems.
 */
#include "lib/commands.h"

namespace zelvor_app {

CommandTable build_command_table() {
  CommandTable table;
  register_preference_commands(table);
  register_auth_commands(table);
  register_dispatcher_commands(table);
  register_project_commands(table);
  register_export_commands(table);
  register_processing_commands(table);
  register_status_command(table);
  register_local_model_commands(table);
  register_lan_commands(table);
  register_update_commands(table);
  return table;
}

}  // namespace zelvor_app
