/*
 * Replaces an installed copy by unpacking a package beside it and exchanging the two folders in
 * one rename. The prefix is checked first, then an UpdateWorkDir is made for it, and
 * install_package works with both. A failure before the exchange leaves the installed folder as it
 * was. After it, the earlier copy lies in the work folder and is removed when that object is
 * destroyed.
 */
#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"
#include "update/package_check.h"

extern char** environ;

namespace zelvor_app::update {

namespace fs = std::filesystem;
using vxr_core::Error;
using vxr_core::io::describe_errno;

namespace {

// Runs tar with an argument vector (never a shell) and waits for it.
vxr_core::Status run_tar(const fs::path& package, const fs::path& into) {
  const std::string pkg = package.string();
  const std::string dir = into.string();
  std::vector<std::string> args = {"tar", "--extract", "--gzip", "--no-same-owner", "--file", pkg, "--directory", dir};
  std::vector<char*> argv;
  // These pointers reach into args, which must not change until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const char* tar = access("/usr/bin/tar", X_OK) == 0 ? "/usr/bin/tar" : "/bin/tar";
  if (int err = posix_spawn(&pid, tar, nullptr, nullptr, argv.data(), environ); err != 0) {
    return Error{std::string("could not start tar to unpack the update: ") + std::strerror(err)};
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{std::string("waiting for tar failed: ") + std::strerror(errno)};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{"the update package could not be unpacked"};
  return {};
}

vxr_core::Status fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error{describe_errno("cannot open folder", dir, errno)};
  const int rc = ::fsync(fd);
  // Saved first, since close may overwrite errno.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error{describe_errno("cannot sync folder", dir, err)};
  return {};
}

}  // namespace

vxr_core::Status check_install_prefix(const fs::path& prefix) {
  std::error_code ec;
  if (prefix.empty() || prefix == prefix.root_path()) return Error{"refused to update the root folder"};
  if (!fs::is_directory(prefix / "share" / "kardelo", ec)) {
    return Error{"this copy of Kardelo is not an installed copy (no " + (prefix / "share" / "kardelo").string() + ")"};
  }
  for (const auto& entry : fs::directory_iterator(prefix / "bin", ec)) {
    // The whole prefix is exchanged, so a shared one such as /usr would lose its other programs;
    // one foreign name in bin is enough to refuse.
    if (entry.path().filename().string().rfind("kardelo", 0) != 0) {
      return Error{"refused to update " + prefix.string() + ": it holds other programs than Kardelo"};
    }
  }
  // A bin folder that cannot be opened makes the loop run zero times, so its error is caught here.
  if (ec) return Error{describe_errno("cannot read", prefix / "bin", ec.value())};
  return {};
}

vxr_core::Result<fs::path> installed_prefix() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{describe_errno("cannot find the running program through", "/proc/self/exe", ec.value())};
  if (exe.parent_path().filename() != "bin") {
    return Error{"this copy of Kardelo is not an installed copy (" + exe.string() + " is not in a bin folder)"};
  }
  fs::path prefix = exe.parent_path().parent_path();
  if (auto ok = check_install_prefix(prefix); !ok) return ok.error();
  return prefix;
}

vxr_core::Result<UpdateWorkDir> UpdateWorkDir::create(const fs::path& prefix) {
  // Placed beside the prefix because a rename cannot cross file systems: /opt/kardelo gets
  // /opt/.kardelo-update- plus six characters that mkdtemp writes into templ.
  std::string templ = (prefix.parent_path() / ("." + prefix.filename().string() + "-update-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return Error{describe_errno("cannot create the update folder beside", prefix, errno)};
  }
  return UpdateWorkDir(fs::path(templ));
}

// Clearing the source keeps its destructor from removing the folder that now belongs to the new
// object.
UpdateWorkDir::UpdateWorkDir(UpdateWorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

UpdateWorkDir::~UpdateWorkDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

vxr_core::Status install_package(const fs::path& package, const UpdateWorkDir& work, const fs::path& prefix) {
  const fs::path staging = work.path() / "staging";
  // This folder becomes the prefix itself, so it is made with 0755 less the umask, not with
  // mkdtemp's 0700.
  if (::mkdir(staging.c_str(), 0755) != 0) return Error{describe_errno("cannot create", staging, errno)};
  if (auto unpacked = run_tar(package, staging); !unpacked) return unpacked;
  // The earlier copy is gone once the new one is swapped in: a package that could not start
  // is refused here, while the earlier copy still runs.
  if (auto complete = check_package_contents(staging); !complete) return complete;
  // The exchange needs both paths to exist and is atomic, so the prefix is never absent.
  if (::renameat2(AT_FDCWD, prefix.c_str(), AT_FDCWD, staging.c_str(), RENAME_EXCHANGE) != 0) {
    return Error{describe_errno("cannot swap the new copy in for", prefix, errno)};
  }
  // An error from here comes after the swap: the new copy is already in place.
  return fsync_dir(prefix.parent_path());
}

}  // namespace zelvor_app::update
