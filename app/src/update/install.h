// Installing a verified update package: a .tar.gz of the whole install prefix (bin/kardelo,
// lib/kardelo/libkardelo_program.so, share/kardelo/…), unpacked beside the installed copy and
// swapped in with one atomic rename.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace zelvor_app::update {

// The install prefix of the running program: the folder above the `bin` folder that holds it,
// when the program runs from an installed copy (a `share/kardelo` folder beside `bin`, and only
// kardelo programs in `bin`, so that the prefix is Kardelo's own). Errors say why not.
vxr_core::Result<std::filesystem::path> installed_prefix();

// The same checks for a given prefix (used by installed_prefix and by tests).
vxr_core::Status check_install_prefix(const std::filesystem::path& prefix);

// A private working folder beside `prefix` (same file system, so the final rename is atomic),
// removed with everything in it when the object goes.
class UpdateWorkDir {
 public:
  static vxr_core::Result<UpdateWorkDir> create(const std::filesystem::path& prefix);
  UpdateWorkDir(UpdateWorkDir&& other) noexcept;
  UpdateWorkDir& operator=(UpdateWorkDir&&) = delete;
  ~UpdateWorkDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit UpdateWorkDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Unpacks `package` into `work`/staging, checks that it holds what the program needs to start
// (check_package_contents: the launcher, its library, the shared files, no link out), and exchanges it
// with `prefix` atomically (renameat2 RENAME_EXCHANGE); the old copy ends up in `work` and goes
// with it. On any failure the installed copy is untouched.
vxr_core::Status install_package(const std::filesystem::path& package, const UpdateWorkDir& work,
                                 const std::filesystem::path& prefix);

}  // namespace zelvor_app::update
