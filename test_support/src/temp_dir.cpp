/*
 * Creates a uniquely named folder with mkdtemp and removes it on destruction.
 */
#include "kardelo_test/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kardelo_test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    // Saved before the message is built, which could change errno.
    const int err = errno;
    throw std::runtime_error("mkdtemp " + tmpl + " failed: " + std::strerror(err));
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without these rights the contents could not be listed or deleted. Errors land in `ec` and are
  // dropped.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace kardelo_test
