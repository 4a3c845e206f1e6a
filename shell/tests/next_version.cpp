// The version of the kardelo_next test program: one release after the running one. Linked in
// place of the application's own version file.
#include "update/app_version.h"

namespace zelvor_app::update {

const char* app_version() { return "1.7.0"; }

}  // namespace zelvor_app::update
