// The inference worker pool with scripted worker bodies behind the real channels and threads:
// round robin, first-in first-out per worker, queued jobs answered after the senders are gone,
// and a worker that dies in the middle of a job.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "inference/local_model.h"
#include "inference/session_pool.h"
#include "kardelo_test/wait.h"

namespace {

using namespace zelvor_app;
using namespace zelvor_app::inference;

// Models without weights: the scripted workers only tell them apart.
std::vector<std::shared_ptr<LocalModel>> fake_engines(std::size_t n) {
  std::vector<std::shared_ptr<LocalModel>> engines;
  // Each model is its own allocation, so the addresses differ and can later tell the workers
  // apart.
  for (std::size_t i = 0; i < n; ++i) engines.push_back(std::make_shared<LocalModel>());
  return engines;
}

// Folds both outcomes into one string, so a test can compare an answer or an error with a single
// expected text.
std::string text_of(const InferenceReply& r) {
  if (const auto* e = std::get_if<EngineError>(&r)) return "error: " + e->display();
  return std::get<std::string>(r);
}

// A gate the scripted workers wait at until the test opens it.
class Gate {
 public:
  // Nothing sets the flag back, so the gate opens once and later waits pass straight through.
  void open() {
    {
      // The flag changes under the mutex the waiter checks it with. Without that, the change and
      // its notification could fall between a waiter's check and its sleep, and the waiter would
      // never wake.
      std::lock_guard<std::mutex> g(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(mutex_);
    // The predicate covers a gate opened before the wait began as well as spurious wake-ups.
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

using kardelo_test::eventually;

TEST(InferencePool, EmptyEngineListIsRefused) {
  auto pool = LocalSessionPoolHandle::create_with_body({}, [](std::shared_ptr<LocalModel>, JobReceiver) {});
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.message(), "LocalSessionPoolHandle requires at least one engine");
}

TEST(InferencePool, RequestsGoRoundRobinInTheOrderTheyTookTheirNumber) {
  auto engines = fake_engines(3);
  std::map<const LocalModel*, int> index;
  // Keyed by raw address, which stays valid because `engines` keeps the models alive for the whole
  // test.
  for (int i = 0; i < 3; ++i) index[engines[static_cast<std::size_t>(i)].get()] = i;
  auto pool =
      LocalSessionPoolHandle::create_with_body(engines, [index](std::shared_ptr<LocalModel> model, JobReceiver jobs) {
        // `at` throws for a model that is not in the list, so a worker cannot answer under a wrong
        // number.
        const int me = index.at(model.get());
        while (auto job = jobs.receive()) {
          job->reply.set_value("worker " + std::to_string(me) + " " + job->prompt + " " + job->image_path.string());
        }
      });
  ASSERT_TRUE(pool.ok());
  EXPECT_EQ(pool->workers(), 3u);
  std::vector<std::string> answers;
  // Each call returns before the next is made, so request i lands on worker i % 3: i = 4 goes to
  // worker 1, and i = 6 wraps round to worker 0.
  for (int i = 0; i < 7; ++i) answers.push_back(text_of(pool->infer("/img/" + std::to_string(i), "q")));
  EXPECT_EQ(answers, (std::vector<std::string>{"worker 0 q /img/0", "worker 1 q /img/1", "worker 2 q /img/2",
                                               "worker 0 q /img/3", "worker 1 q /img/4", "worker 2 q /img/5",
                                               "worker 0 q /img/6"}));
}

TEST(InferencePool, OneWorkerAnswersInQueueOrderAndACallerThatLeftDoesNotStopItsJob) {
  Gate gate;
  std::atomic<bool> first_taken{false};
  std::atomic<const JobReceiver*> receiver{nullptr};
  std::mutex order_mutex;
  std::vector<std::string> served;
  auto pool =
      LocalSessionPoolHandle::create_with_body(fake_engines(1), [&](std::shared_ptr<LocalModel>, JobReceiver jobs) {
        // Points at the body's own parameter, so it may be followed only while the body is
        // running.
        receiver = &jobs;
        while (auto job = jobs.receive()) {
          if (job->prompt == "first") {
            // Set once the job is out of the queue and before the wait, so from here `queued()`
            // counts only the jobs sent later.
            first_taken = true;
            gate.wait();
          }
          {
            // Recorded before the reply is set, so once all three answers are in, the list is
            // complete.
            std::lock_guard<std::mutex> g(order_mutex);
            served.push_back(job->prompt);
          }
          job->reply.set_value(job->prompt + " done");
        }
      });
  ASSERT_TRUE(pool.ok());
  // `infer` blocks until its reply comes, hence a thread for each call. A deferred launch would
  // not send anything until `get()`.
  auto first = std::async(std::launch::async, [&] { return text_of(pool->infer("/a", "first")); });
  // Queue "second" and "third" from two threads, one after the other, while the worker is held.
  // The worker holds "first" before anything else is sent.
  ASSERT_TRUE(eventually([&] { return first_taken.load(); }));
  auto second = std::async(std::launch::async, [&] { return text_of(pool->infer("/a", "second")); });
  // Fixes the order: without this wait "third" could enter the queue ahead of "second".
  ASSERT_TRUE(eventually([&] { return receiver.load()->queued() == 1; }));
  auto third = std::async(std::launch::async, [&] { return text_of(pool->infer("/a", "third")); });
  ASSERT_TRUE(eventually([&] { return receiver.load()->queued() == 2; }));
  gate.open();
  EXPECT_EQ(first.get(), "first done");
  EXPECT_EQ(second.get(), "second done");
  EXPECT_EQ(third.get(), "third done");
  std::lock_guard<std::mutex> g(order_mutex);
  EXPECT_EQ(served, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(InferencePool, QueuedJobsAreServedAfterEverySenderIsGoneThenTheWorkerEnds) {
  // The channel itself: jobs queued before the last sender went are still delivered, then the
  // channel reports closed.
  auto [sender, receiver] = make_job_channel();
  std::vector<std::future<InferenceReply>> replies;
  for (const char* prompt : {"one", "two"}) {
    InferenceJob job{"/x", prompt, {}};
    // The future is taken before the send, because the promise travels with the job to the
    // receiver.
    replies.push_back(job.reply.get_future());
    ASSERT_TRUE(sender.send(job));
  }
  { JobSender gone = std::move(sender); }
  std::vector<std::string> received;
  // Ends only because the sender is gone; an open channel would leave the third `receive` waiting.
  while (auto job = receiver.receive()) {
    received.push_back(job->prompt);
    job->reply.set_value(job->prompt);
  }
  EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(text_of(replies[0].get()), "one");
  EXPECT_EQ(text_of(replies[1].get()), "two");

  // The pool: once the last handle is dropped, the worker finishes and lets go of its model.
  auto engines = fake_engines(1);
  // A weak reference does not keep the model alive, and the strong one is moved into the pool
  // below, so expiry shows that the worker has released it.
  std::weak_ptr<LocalModel> watch = engines[0];
  {
    auto pool =
        LocalSessionPoolHandle::create_with_body(std::move(engines), [](std::shared_ptr<LocalModel>, JobReceiver jobs) {
          while (auto job = jobs.receive()) job->reply.set_value("ok");
        });
    ASSERT_TRUE(pool.ok());
    EXPECT_EQ(text_of(pool->infer("/x", "p")), "ok");
  }
  // Polled, because the worker winds down on its own thread and may outlast the handle for a
  // moment.
  EXPECT_TRUE(eventually([&] { return watch.expired(); }));
}

TEST(InferencePool, AWorkerThatDiesDropsItsJobsAndRefusesLaterOnes) {
  Gate gate;
  std::atomic<bool> boom_taken{false};
  std::atomic<bool> blew_up{false};
  std::atomic<const JobReceiver*> receiver{nullptr};
  auto pool =
      LocalSessionPoolHandle::create_with_body(fake_engines(1), [&](std::shared_ptr<LocalModel>, JobReceiver jobs) {
        // Dangles once the exception unwinds the body, so it is read only while the worker is held
        // at the gate.
        receiver = &jobs;
        while (auto job = jobs.receive()) {
          if (job->prompt == "boom") {
            boom_taken = true;
            gate.wait();
            blew_up = true;
            // Unwinding destroys the current job with its promise unset, which is what its caller
            // sees as a dropped reply. An exception that left the thread would end the process, so
            // the rest of the test also relies on the pool containing it.
            throw std::runtime_error("worker failure");
          }
          job->reply.set_value("fine");
        }
      });
  ASSERT_TRUE(pool.ok());
  // Shows that the worker was serving normally before the failure.
  EXPECT_EQ(text_of(pool->infer("/x", "before")), "fine");
  auto boom = std::async(std::launch::async, [&] { return text_of(pool->infer("/x", "boom")); });
  ASSERT_TRUE(eventually([&] { return boom_taken.load(); }));
  auto queued = std::async(std::launch::async, [&] { return text_of(pool->infer("/x", "queued")); });
  // The job must be in the queue before the worker dies; sent afterwards, it could get the
  // "stopped" error instead of "dropped reply".
  ASSERT_TRUE(eventually([&] { return receiver.load()->queued() == 1; }));
  gate.open();
  EXPECT_EQ(boom.get(), "error: API error: local inference worker dropped reply");
  EXPECT_EQ(queued.get(), "error: API error: local inference worker dropped reply");
  ASSERT_TRUE(blew_up);
  // Sent after the worker's end, so it gets a different error from the two jobs that were already
  // accepted.
  EXPECT_EQ(text_of(pool->infer("/x", "after")), "error: API error: local inference worker stopped");
}

TEST(InferenceLockTest, AHolderLeavingByAnExceptionPoisonsTheLockForGood) {
  InferenceLock lock;
  { InferenceLock::Guard g(lock); }
  // An ordinary release leaves the lock unpoisoned.
  EXPECT_FALSE(lock.poisoned());
  try {
    // The guard is destroyed during unwinding, before the handler runs, so the lock is already
    // released and marked when the `catch` is reached.
    InferenceLock::Guard g(lock);
    throw std::runtime_error("failure while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(lock.poisoned());
  { InferenceLock::Guard g(lock); }  // still usable, still poisoned
  // A later normal release does not clear the mark.
  EXPECT_TRUE(lock.poisoned());
}

}  // namespace
