// Registration of the local-model commands of the settings page: the model list, the download,
// activation and deactivation, deletion and the escalation switch.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_local_model_commands(CommandTable& table);

}  // namespace zelvor_app
