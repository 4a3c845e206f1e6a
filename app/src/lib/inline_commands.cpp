// Commands with short bodies that belong to the dispatcher itself: the system information.
#include "inference/system_info.h"
#include "lib/commands.h"

namespace zelvor_app {

void register_dispatcher_commands(CommandTable& table) {
  table.add({.name = "get_system_info", .body = [](CommandCall&) { return Reply::success(inference::system_info()); }});
}

}  // namespace zelvor_app
