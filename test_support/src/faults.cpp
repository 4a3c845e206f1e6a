#include "kardelo_test/faults.h"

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

}  // namespace kardelo_test
