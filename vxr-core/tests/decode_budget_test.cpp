// The budget of full-size working memory: it admits requests while their bytes fit and holds the
// others back until bytes come back, and a request larger than the whole budget runs alone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "decode/budget.h"

namespace vxr_core::decode {
namespace {

// Starts acquire(bytes) on a thread of its own and answers, once the call has either returned
// or is seen waiting, whether it returned without waiting. The grant is handed back through
// `grant` when the call returns.
struct PendingAcquire {
  std::future<DecodeBudget::Grant> grant;
  bool admitted_at_once = false;
};

PendingAcquire start_acquire(DecodeBudget& budget, std::uint64_t bytes) {
  const unsigned waiting_before = budget.waiting();
  PendingAcquire p;
  p.grant = std::async(std::launch::async, [&budget, bytes] { return budget.acquire(bytes); });
  // Either state comes within moments; the long limit only guards against a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (p.grant.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
      p.admitted_at_once = true;
      return p;
    }
    if (budget.waiting() > waiting_before) return p;
  }
  ADD_FAILURE() << "acquire(" << bytes << ") neither returned nor waited";
  return p;
}

TEST(DecodeBudget, AdmitsWhatFitsAndHoldsTheRestUntilBytesComeBack) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> held;  // granted first, in this order
    std::uint64_t request;
    bool admitted_at_once;
  };
  const Case cases[] = {
      {"nothing held", {}, 40, true},
      {"fills the budget exactly", {60}, 40, true},
      {"one byte over", {60}, 41, false},
      {"two small photos beside a large one", {70, 10}, 20, true},
      {"larger than the budget, nothing held: runs alone", {}, 250, true},
      {"larger than the budget, something held", {10}, 250, false},
      {"anything beside an oversized photo", {250}, 1, false},
      {"an unknown size (0) while full", {100}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodeBudget budget(100);
    std::vector<DecodeBudget::Grant> held;
    for (std::uint64_t b : c.held) held.push_back(budget.acquire(b));
    PendingAcquire pending = start_acquire(budget, c.request);
    EXPECT_EQ(pending.admitted_at_once, c.admitted_at_once);
    // Giving back everything held always lets the request through.
    held.clear();
    DecodeBudget::Grant grant = pending.grant.get();
    EXPECT_EQ(budget.in_use(), c.request);
    grant.release();
    EXPECT_EQ(budget.in_use(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
  }
}

TEST(DecodeBudget, AWaiterGoesOnWhenEnoughComesBackAndAGrantIsGivenBackOnce) {
  DecodeBudget budget(100);
  DecodeBudget::Grant a = budget.acquire(50);
  DecodeBudget::Grant b = budget.acquire(40);
  PendingAcquire waiter = start_acquire(budget, 30);
  ASSERT_FALSE(waiter.admitted_at_once);
  b.release();  // 50 + 30 fit now
  DecodeBudget::Grant c = waiter.grant.get();
  EXPECT_EQ(budget.in_use(), 80u);
  b.release();  // a second release changes nothing
  EXPECT_EQ(budget.in_use(), 80u);
  DecodeBudget::Grant moved = std::move(c);
  EXPECT_EQ(budget.in_use(), 80u);
  moved = DecodeBudget::Grant();  // assigning over a grant gives its bytes back
  EXPECT_EQ(budget.in_use(), 50u);
}

}  // namespace
}  // namespace vxr_core::decode
