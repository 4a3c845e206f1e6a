/*
 * Starts a program with posix_spawnp and turns its end into an exit code. When output is wanted, a
 * pipe replaces the program's standard output and is read to its end before the wait; otherwise
 * only the wait remains.
 */
#include "kardelo_test/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kardelo_test {

namespace {

// Spawns argv with stdout going to `out_fd` (or inherited when < 0); answers the pid or -1.
pid_t spawn(const std::vector<std::string>& args, int out_fd, int close_fd) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy, so standard output survives the exec while the pipe's
  // own descriptors do not.
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, close_fd);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Exit status 3 answers 3; death by a signal answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult run_capture(const std::vector<std::string>& argv) {
  RunResult result;
  int fds[2];
  // Close-on-exec keeps a program started by another thread from inheriting the write end, which
  // would delay the end of output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawn(argv, fds[1], fds[0]);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  // Waiting comes after draining: a program blocked on a full pipe would never exit.
  result.exit_code = wait_for(pid);
  return result;
}

int run_program(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, -1, -1);
  return pid < 0 ? -1 : wait_for(pid);
}

}  // namespace kardelo_test
