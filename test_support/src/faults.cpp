/*
 * Drives code through the fault hook in two ways. One repeats an operation, failing a later step
 * on each run, until a run meets no fault. The other forks a child that halts inside the hook, so
 * that the parent can kill it in the middle of a write.
 */
#include "kardelo_test/faults.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

namespace kardelo_test {

namespace io = vxr_core::io;

int for_each_fault(const std::function<void()>& prepare, const std::function<void()>& op,
                   const std::function<void(const InjectedFault&)>& check) {
  for (int n = 1;; ++n) {
    prepare();
    int steps = 0;
    std::optional<InjectedFault> injected;
    {
      io::ScopedFaultHook hook([&](io::FaultPoint point, const std::filesystem::path& path) {
        if (point == io::FaultPoint::Read || point == io::FaultPoint::List) return false;
        // Read and List are not counted. With three counted steps, runs 1 to 3 fail one each, run
        // 4 injects nothing and the result is 3.
        if (++steps != n) return false;
        injected = InjectedFault{n, point, path};
        return true;
      });
      op();
    }
    check(injected.value_or(InjectedFault{}));
    if (!injected) return n - 1;
  }
}

bool StoppedChild::kill() {
  if (pid_ <= 0) return false;
  ::kill(pid_, SIGKILL);
  int status = 0;
  const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
  pid_ = -1;
  return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

StoppedChild fork_stopped_at(io::FaultPoint point, const std::filesystem::path& path, const std::function<void()>& op) {
  int ready[2];
  if (::pipe(ready) != 0) return StoppedChild(-1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    io::ScopedFaultHook stop([&](io::FaultPoint at_point, const std::filesystem::path& at) {
      if (at_point == point && at == path) {
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        // The hook never returns, so the step it was asked about is not carried out.
        for (;;) ::pause();
      }
      return false;
    });
    op();
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  // If the operation ends without reaching the point, the child exits, the pipe closes and read
  // answers 0.
  const bool stopped = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!stopped) {
    (void)StoppedChild(child).kill();
    return StoppedChild(-1);
  }
  return StoppedChild(child);
}

}  // namespace kardelo_test
