// Fault simulation over the file writers' fault hook (common/atomic_file.h): run an operation
// with its 1st, 2nd, 3rd… write step failing in turn and check what it left behind after each;
// or run it in a child process that stops at one step, to be killed there.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "common/atomic_file.h"

namespace kardelo_test {

// One failing run: which write step failed (1 for the first) and where.
struct InjectedFault {
  int step = 0;
  vxr_core::io::FaultPoint point = vxr_core::io::FaultPoint::Open;
  std::filesystem::path path;
};

// For n = 1, 2, 3, …: runs `prepare` with no fault, then `op` with its n-th write step failing
// (Open, Write, Sync, Rename or SyncDir through the fault hook; reads and listings are not
// counted), then `check`; until a run of `op` takes fewer than n steps. That last run, with no
// fault injected, is checked too (`step` 0). Answers the number of steps that were failed. The
// hook is removed after each run of `op`, also when it or `check` fails an assertion.
int for_each_fault(const std::function<void()>& prepare, const std::function<void()>& op,
                   const std::function<void(const InjectedFault&)>& check);

// A child process stopped at one write step by fork_stopped_at. Killed and reaped when the
// object goes, whatever the test did, so that a failed assertion never leaves it behind.
class StoppedChild {
 public:
  explicit StoppedChild(pid_t pid) : pid_(pid) {}
  ~StoppedChild() { (void)kill(); }
  StoppedChild(const StoppedChild&) = delete;
  StoppedChild& operator=(const StoppedChild&) = delete;

  // Whether the child runs and has stopped at the step.
  bool stopped() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Kills it (SIGKILL) and waits for it; answers whether it ended by that signal.
  bool kill();

 private:
  pid_t pid_;
};

// Forks a child that runs `op` and stops for good when a write reaches step `point` of `path`
// (through the fault hook), so that the caller can kill it exactly there, as a process killed
// midway would be. Answers once the child has stopped, with everything it had open still open;
// not stopped() when it could not be started or ended without reaching the step. Call from a
// test with no other thread writing files.
StoppedChild fork_stopped_at(vxr_core::io::FaultPoint point, const std::filesystem::path& path,
                             const std::function<void()>& op);

}  // namespace kardelo_test
