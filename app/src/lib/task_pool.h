// A fixed pool of worker threads for background tasks: the asynchronous commands, and other
// long work that must not run on the command thread. Tasks run in submission order as workers
// free up. The pool joins its workers on destruction after the queue drains. A pool can run its
// workers at a lower scheduling priority (`niceness` added to that of the thread that makes the
// pool), for work that should take only the processor time that the window and the engine leave.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvor_app {

class TaskPool {
 public:
  TaskPool(std::string name, unsigned workers, int niceness = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task. Thread-safe. An exception escaping a task is logged as an error.
  void spawn(std::function<void()> task);

 private:
  void work();

  std::string name_;
  int niceness_ = 0;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zelvor_app
