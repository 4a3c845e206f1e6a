// Commands with short bodies that belong to no subsystem: the system information.
#include "composition/commands.h"
#include "inference/system_info.h"

namespace zelvor_app {

void register_system_commands(CommandTable& table) {
  table.add({.name = "get_system_info", .body = [](CommandCall&) { return Reply::success(inference::system_info()); }});
}

}  // namespace zelvor_app
