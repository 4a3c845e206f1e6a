// Fault simulation over the file writers' fault hook (common/atomic_file.h): run an operation
// with its 1st, 2nd, 3rd… write step failing in turn and check what it left behind after each.
#pragma once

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

}  // namespace kardelo_test
