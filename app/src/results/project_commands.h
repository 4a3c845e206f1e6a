// Registration of the project and result commands of the pages: project folders, photo upload,
// the result table and the image view.
#pragma once

#include "lib/dispatcher.h"

namespace zelvor_app {

void register_project_commands(CommandTable& table);

}  // namespace zelvor_app
