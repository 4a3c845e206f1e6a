/*
 * Builds the command table by passing one empty table through each subsystem's registration
 * function in turn, then returns it filled. Including a subsystem's header is not enough: its
 * commands join the table only through a call made here.
 */
#include "composition/commands.h"

#include "auth/pin_commands.h"
#include "export/export_commands.h"
#include "lan_server/lan_commands.h"
#include "local_model/commands.h"
#include "preferences/preferences.h"
#include "processing/start.h"
#include "processing/status_command.h"
#include "results/project_commands.h"
#include "update/update_commands.h"

namespace zelvor_app {

CommandTable build_command_table() {
  CommandTable table;
  register_preference_commands(table);
  register_auth_commands(table);
  register_system_commands(table);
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
