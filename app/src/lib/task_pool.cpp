#include "lib/task_pool.h"
#include "common/log.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace zelvor_app {

TaskPool::TaskPool(std::string name, unsigned workers, int niceness) : name_(std::move(name)), niceness_(niceness) {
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
  // Linux keeps a niceness per thread: this lowers the calling worker's only, counted from the
  // niceness it started with (19 at most). Threads the worker starts (OpenCV's, the first time
  // it runs in parallel) inherit it.
  if (niceness_ != 0) {
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int start = ::getpriority(PRIO_PROCESS, self);
    if ((start == -1 && errno != 0) || ::setpriority(PRIO_PROCESS, self, std::min(start + niceness_, 19)) != 0) {
      vxr_core::log_warn("[%s] cannot lower the workers' priority: %s", name_.c_str(), std::strerror(errno));
    }
  }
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
