// The small shared pieces of the core: the log seam, the invariant check and the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/log.h"
#include "common/random_bytes.h"
#include "kardelo_test/log_capture.h"

namespace vxr_core {
namespace {

TEST(Log, EachLevelReachesTheInstalledSinkAsOneLineWithoutItsNewline) {
  std::vector<std::pair<LogLevel, std::string>> got;
  {
    ScopedLogSink sink([&](LogLevel level, std::string_view line) { got.emplace_back(level, std::string(line)); });
    log_error("write failed for %s: %s", "a.jpg", "disk full");
    log_warn("%d of %d\n", 1, 2);
    log_info("model %s", "q8");
    log_debug("  STEP %-5s %dx%d", "raw", 10, 20);
    log_error("%s", "");
  }
  const std::vector<std::pair<LogLevel, std::string>> want = {
      {LogLevel::error, "write failed for a.jpg: disk full"},
      {LogLevel::warn, "1 of 2"},
      {LogLevel::info, "model q8"},
      {LogLevel::debug, "  STEP raw   10x20"},
      {LogLevel::error, ""},
  };
  EXPECT_EQ(got, want);
  // The sink is gone with its scope: nothing more arrives.
  log_warn("after");
  EXPECT_EQ(got.size(), want.size());
}

TEST(Log, ScopedSinksNestAndLinesFromManyThreadsStayWhole) {
  kardelo_test::LogCapture outer;
  {
    kardelo_test::LogCapture inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) log_warn("thread %d line %d %s", t, i, std::string(200, 'x').c_str());
      });
    }
    for (auto& th : threads) th.join();
    const auto lines = inner.lines();
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.rfind("thread ", 0), 0u);
      EXPECT_EQ(line.size() - line.find(" x") - 1, 200u) << line;
    }
  }
  log_error("to the outer sink");
  EXPECT_EQ(outer.text(), "to the outer sink\n");
}

TEST(Assert, AFailedCheckNamesFileLineConditionAndWhatThenAborts) {
  VXR_ASSERT(1 + 1 == 2, "never shown");
  const int sides = 0;
  EXPECT_DEATH(VXR_ASSERT(sides > 0, "sides are positive"),
               "common_test\\.cpp:[0-9]+: assertion failed: sides > 0 \\(sides are positive\\)");
}

TEST(RandomBytes, FillsEveryByteAndTwoDrawsDiffer) {
  EXPECT_TRUE(random_bytes(nullptr, 0).ok());
  std::array<std::uint8_t, 4096> a{}, b{};
  ASSERT_TRUE(random_bytes(a.data(), a.size()).ok());
  ASSERT_TRUE(random_bytes(b.data(), b.size()).ok());
  EXPECT_NE(a, b);
  // 4096 uniform bytes: every value is all but certain to occur at least once in a and b together.
  std::array<int, 256> seen{};
  for (std::uint8_t v : a) ++seen[v];
  for (std::uint8_t v : b) ++seen[v];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
}

}  // namespace
}  // namespace vxr_core
