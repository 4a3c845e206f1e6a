// When the program starts itself again with malloc on huge pages: only on an ordinary start, and
// the new image puts the caller's GLIBC_TUNABLES back.
#include "start/huge_page_restart.h"

#include <gtest/gtest.h>

namespace {

using kardelo::start::plan_start;
using kardelo::start::StartAction;
using kardelo::start::StartFacts;

// The libfaketime row sets the same fact to another library and still expects a restart, so a
// preload alone must not prevent one.
constexpr const char* VALGRIND_PRELOAD = "/usr/libexec/valgrind/vgpreload_core-amd64-linux.so";

TEST(HugePageRestart, StartsAgainOnlyOnAnOrdinaryStart) {
  struct Case {
    const char* name;
    StartFacts facts;
    StartAction action;
  };
  // Each row names only the facts that differ from an ordinary start, so the defaults of
  // StartFacts must describe one. For no_restart, "1" keeps the program from restarting, while "0"
  // and the empty text count as not set. The last row pins precedence: a secure start goes on even
  // when a mark is present.
  const Case cases[] = {
      {"ordinary start", {}, StartAction::Restart},
      {"secure start", {.secure = true}, StartAction::GoOn},
      {"explicit loader", {.explicit_loader = true}, StartAction::GoOn},
      {"switched off", {.no_restart = "1"}, StartAction::GoOn},
      {"switch set to 0", {.no_restart = "0"}, StartAction::Restart},
      {"switch set empty", {.no_restart = ""}, StartAction::Restart},
      {"under valgrind", {.ld_preload = VALGRIND_PRELOAD}, StartAction::GoOn},
      {"another preload", {.ld_preload = "/usr/lib/libfaketime.so.1"}, StartAction::Restart},
      {"caller set the tunable", {.glibc_tunables = "glibc.malloc.hugetlb=0"}, StartAction::GoOn},
      {"the new image",
       {.caller_tunables = "-", .glibc_tunables = "glibc.malloc.hugetlb=1"},
       StartAction::RestoreCallerTunables},
      {"a mark on a secure start", {.secure = true, .caller_tunables = "=glibc.malloc.arena_max=1"}, StartAction::GoOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_start(c.facts);
    EXPECT_EQ(plan.action, c.action);
    if (plan.action == StartAction::GoOn) EXPECT_STRNE(plan.reason, "");
  }
}

TEST(HugePageRestart, TheNewImageGetsTheTunableAndTheCallersBack) {
  struct Case {
    const char* caller;  // GLIBC_TUNABLES of the caller; null: unset
    const char* tunables;
  };
  // Unset and empty give the same tunables text, so only caller_tunables can tell them apart
  // later. With arena_max=3 the caller's setting stays in front and the huge-page one follows
  // after a colon.
  const Case cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=3", "glibc.malloc.arena_max=3:glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller ? c.caller : "(unset)");
    const auto restart = plan_start({.glibc_tunables = c.caller});
    ASSERT_EQ(restart.action, StartAction::Restart);
    EXPECT_EQ(restart.tunables, c.tunables);
    EXPECT_EQ(restart.caller_tunables.has_value(), c.caller != nullptr);
    if (c.caller) EXPECT_EQ(*restart.caller_tunables, c.caller);

    // The mark the restart leaves for the new image, read back there.
    const std::string mark = kardelo::start::caller_tunables_mark(restart.caller_tunables);
    // The facts take plain character pointers, so mark and restart must both outlive this call.
    const auto restored = plan_start({.caller_tunables = mark.c_str(), .glibc_tunables = restart.tunables.c_str()});
    ASSERT_EQ(restored.action, StartAction::RestoreCallerTunables);
    // Compares the optionals themselves: an unset caller must come back as no value, not as empty
    // text.
    EXPECT_EQ(restored.caller_tunables, restart.caller_tunables);
  }
}

}  // namespace
