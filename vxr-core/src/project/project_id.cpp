/*
 * Vets an id before it becomes part of a path: "a/b" fails, "..a" passes.
 */
#include "project/project_id.h"

namespace vxr_core::project {

bool is_valid_project_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

}  // namespace vxr_core::project
