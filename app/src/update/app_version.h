// The running application's version, the one the update check compares against.
#pragma once

namespace zelvor_app::update {

// "1.6.0" in this release. Defined alone in its own file, so that a test program can be linked
// with another version.
const char* app_version();

}  // namespace zelvor_app::update
