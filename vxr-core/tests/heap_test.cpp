// The start-up settings of malloc: working images come from the heap while full-size photos are
// mappings of their own; and the restart that gives malloc's large blocks huge pages happens
// once, in place, keeps the arguments and leaves a user's own setting alone.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/heap.h"

namespace {

// Under AddressSanitizer its own allocator replaces glibc's, which then has no blocks to count.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_ALLOCATES = false;
#else
constexpr bool GLIBC_ALLOCATES = true;
#endif

TEST(MallocForPhotos, WorkingImagesComeFromTheHeapAndFullSizePhotosAreMappedAlone) {
  if (!GLIBC_ALLOCATES) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  ASSERT_TRUE(vxr_core::tune_malloc_for_photos());
  const std::size_t mapped = mallinfo2().hblks;
  auto* working = static_cast<volatile char*>(std::malloc(vxr_core::LARGE_BLOCK_BYTES / 2));
  ASSERT_NE(working, nullptr);
  working[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped);
  auto* photo = static_cast<volatile char*>(std::malloc(vxr_core::LARGE_BLOCK_BYTES));
  ASSERT_NE(photo, nullptr);
  photo[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped + 1);
  std::free(const_cast<char*>(photo));
  EXPECT_EQ(mallinfo2().hblks, mapped);  // given back at once
  std::free(const_cast<char*>(working));
}

struct ProbeRun {
  pid_t pid = 0;
  std::string output;
  int status = -1;
};

// Runs the probe with `tunables` as its GLIBC_TUNABLES (unset when null) and the given arguments.
ProbeRun run_probe(const char* tunables, const std::vector<std::string>& args) {
  ProbeRun run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> all{HUGE_PAGE_RESTART_PROBE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string setting = tunables ? std::string("GLIBC_TUNABLES=") + tunables : "";
  std::vector<char*> envp;
  if (tunables) envp.push_back(setting.data());
  envp.push_back(nullptr);
  const int spawned = ::posix_spawn(&run.pid, HUGE_PAGE_RESTART_PROBE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  char buf[512];
  ssize_t n = 0;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(run.pid, &run.status, 0);
  return run;
}

TEST(HugePageRestart, StartsAgainInPlaceWithTheSettingAddedAndKeepsOtherSettings) {
  struct Case {
    const char* tunables;  // as the process was started; null: unset
    bool restarts;
    const char* seen;  // GLIBC_TUNABLES in the final image
  };
  const Case cases[] = {
      {nullptr, true, "glibc.malloc.hugetlb=1"},
      {"", true, "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", true, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // A setting already there is the user's (or an earlier start's) and stands.
      {"glibc.malloc.hugetlb=0", false, "glibc.malloc.hugetlb=0"},
      {"glibc.malloc.hugetlb=1", false, "glibc.malloc.hugetlb=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunables ? c.tunables : "(unset)");
    const ProbeRun run = run_probe(c.tunables, {"--test-host=0", "two words"});
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    const std::string starts = c.restarts ? "start\nstart\n" : "start\n";
    EXPECT_EQ(run.output, starts + "pid " + std::to_string(run.pid) + "\ntunables " + c.seen +
                              "\nargs --test-host=0 two words\n");
  }
}

}  // namespace
