#include "update/restart.h"

#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/log.h"

namespace zelvor_app::update {

namespace {

std::string g_program;
std::vector<std::string> g_arguments;

}  // namespace

void remember_program(int argc, char** argv) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  g_program = ec ? (argc > 0 ? argv[0] : "") : exe.string();
  g_arguments.assign(argv, argv + argc);
}

void exec_program() {
  std::vector<char*> argv;
  for (auto& a : g_arguments) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(g_program.data());
  argv.push_back(nullptr);
  // Sockets, the data folder's files and the like stay with this process image only.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // The new image starts with no blocked signal, whatever this thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execv(g_program.c_str(), argv.data());
  vxr_core::log_error("restart: cannot start %s again: %s", g_program.c_str(), std::strerror(errno));
}

}  // namespace zelvor_app::update
