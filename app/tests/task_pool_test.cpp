// The background task pool: a task that throws does not stop its worker, and a pool made to run
// below the others' priority runs every task at its niceness while other pools keep theirs.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

#include "lib/task_pool.h"

namespace zelvor_app {
namespace {

int own_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

TEST(TaskPool, ATaskThatThrowsLeavesTheWorkerRunning) {
  std::promise<void> ran;
  TaskPool pool("test", 1);
  pool.spawn([] { throw std::runtime_error("task fault"); });
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(TaskPool, WorkersRunAtThePoolsNiceness) {
  // Workers start from this thread's niceness; the process's ceiling is 19.
  const int base = own_niceness();
  std::promise<int> low_seen, low_seen_again, plain_seen;
  {
    TaskPool low("low", 2, 5);
    TaskPool plain("plain", 1);
    low.spawn([&] { low_seen.set_value(own_niceness()); });
    low.spawn([&] { low_seen_again.set_value(own_niceness()); });
    plain.spawn([&] { plain_seen.set_value(own_niceness()); });
  }
  EXPECT_EQ(low_seen.get_future().get(), std::min(base + 5, 19));
  EXPECT_EQ(low_seen_again.get_future().get(), std::min(base + 5, 19));
  EXPECT_EQ(plain_seen.get_future().get(), base);
  EXPECT_EQ(own_niceness(), base);  // the pool's threads only
}

}  // namespace
}  // namespace zelvor_app
