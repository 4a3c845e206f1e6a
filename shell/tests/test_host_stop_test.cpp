// The test host stops when asked, whatever moment the request comes: before serve() begins,
// while it is starting its listening loop, and while it answers requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <httplib.h>

#include "composition/commands.h"
#include "test_host/test_host.h"

namespace {

using namespace std::chrono_literals;

struct Host {
  zelvor_app::AppHandle app{zelvor_app::DesktopServices{}};
  zelvor_app::Dispatcher dispatcher{app, zelvor_app::build_command_table()};
  kardelo::TestHost host{app, dispatcher};
};

// Runs serve() on a thread of its own; the future is ready once serve() returned.
std::future<void> serve_in_background(kardelo::TestHost& host, std::thread& thread) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  thread = std::thread([&host, done] {
    host.serve();
    done->set_value();
  });
  return future;
}

// A serve() that does not return after stop() would hang the test for good: end it with a
// message instead.
void expect_served_to_end(std::future<void>& served, std::thread& thread, int cycle) {
  if (served.wait_for(5s) != std::future_status::ready) {
    std::fprintf(stderr, "cycle %d: serve() still running 5 s after stop()\n", cycle);
    std::fflush(stderr);
    std::_Exit(1);
  }
  thread.join();
}

TEST(TestHostStop, QuickStartStopCyclesAllEnd) {
  // The stop lands at spread-out moments of the start: at once, after a yield, and after a few
  // tens of microseconds, which is where the listening loop is being set up.
  for (int cycle = 0; cycle < 60; ++cycle) {
    Host h;
    auto port = h.host.bind(0);
    ASSERT_TRUE(port.ok()) << port.message();
    std::thread thread;
    auto served = serve_in_background(h.host, thread);
    switch (cycle % 3) {
      case 0:
        break;
      case 1:
        std::this_thread::yield();
        break;
      default:
        std::this_thread::sleep_for(std::chrono::microseconds(10 * (cycle % 10)));
        break;
    }
    h.host.stop();
    expect_served_to_end(served, thread, cycle);
  }
}

TEST(TestHostStop, StopBeforeServeMakesServeReturnAtOnce) {
  Host h;
  auto port = h.host.bind(0);
  ASSERT_TRUE(port.ok()) << port.message();
  h.host.stop();
  std::thread thread;
  auto served = serve_in_background(h.host, thread);
  expect_served_to_end(served, thread, 0);
  // The bound socket was let go: nothing answers on the port any more.
  httplib::Client client("127.0.0.1", *port);
  client.set_connection_timeout(1, 0);
  EXPECT_FALSE(client.Get("/"));
}

TEST(TestHostStop, StopWhileServingEnds) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    Host h;
    auto port = h.host.bind(0);
    ASSERT_TRUE(port.ok()) << port.message();
    std::thread thread;
    auto served = serve_in_background(h.host, thread);
    httplib::Client client("127.0.0.1", *port);
    auto res = client.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);  // no token: the host is up and answering
    h.host.stop();
    expect_served_to_end(served, thread, cycle);
  }
}

}  // namespace
