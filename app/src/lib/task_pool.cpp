#include "lib/task_pool.h"
#include "common/log.h"

#include <cstdio>
#include <exception>

namespace zelvor_app {

TaskPool::TaskPool(std::string name, unsigned workers) : name_(std::move(name)) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : workers_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      ready_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      vxr_core::log_error("[%s] task failed: %s", name_.c_str(), e.what());
    } catch (...) {
      vxr_core::log_error("[%s] task failed with an unknown exception", name_.c_str());
    }
  }
}

}  // namespace zelvor_app
