/*
 * Answers KARDELO_VERSION, a macro fixed when this source is compiled.
 */
#include "update/app_version.h"

namespace zelvor_app::update {

const char* app_version() { return KARDELO_VERSION; }

}  // namespace zelvor_app::update
