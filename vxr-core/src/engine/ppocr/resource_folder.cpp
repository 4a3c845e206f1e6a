/*
 * Derives the resource folder from the running executable's own resolved location, so it follows
 * the installation prefix without any configuration.
 */
#include "engine/ppocr/resource_folder.h"

#include <system_error>

namespace vxr_core::engine::ppocr {

std::filesystem::path resource_folder_for(const std::filesystem::path& exe) {
  // The last two path parts drop: /opt/bin/kardelo gives /opt/share/kardelo.
  return (exe.parent_path().parent_path() / "share" / "kardelo").lexically_normal();
}

Result<std::filesystem::path> resource_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot read the program's path /proc/self/exe: " + ec.message(), ec.value()};
  return resource_folder_for(exe);
}

}  // namespace vxr_core::engine::ppocr
