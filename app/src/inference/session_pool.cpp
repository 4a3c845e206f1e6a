/*
 * Runs each engine on its own detached thread and feeds it through a mutex-guarded queue. A
 * request picks a queue by a shared counter, moves in a job that holds a promise, and blocks on
 * the matching future until the worker answers. The two channel ends steer the lifetime: once the
 * last sender is gone, receive hands out what is still queued and then reports the end; once the
 * receiver is gone, sends fail and waiting promises break. Copies of the pool handle share the
 * senders and the counter.
 */
#include "inference/session_pool.h"

#include <pthread.h>

#include <cstring>
#include <exception>

#include "common/log.h"
#include "inference/session.h"

namespace zelvor_app::inference {

class JobChannel {
 public:
  void add_sender() {
    std::lock_guard<std::mutex> g(mutex_);
    ++senders_;
  }

  void drop_sender() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Changed under the mutex, so a receiver that has just tested its wait condition cannot go
      // to sleep and miss this wakeup.
      --senders_;
    }
    ready_.notify_all();
  }

  std::size_t queued() const {
    std::lock_guard<std::mutex> g(mutex_);
    return queue_.size();
  }

  bool send(InferenceJob& job) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      // Tested before the move, so a refused job stays intact. Test and push share one lock with
      // close_receiver, so no job can slip in after the queue was emptied.
      if (!receiver_alive_) return false;
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
  }

  std::optional<InferenceJob> receive() {
    std::unique_lock<std::mutex> lk(mutex_);
    // Queued jobs win over closing: with two jobs left and no senders, two calls return them and
    // the third returns nullopt.
    ready_.wait(lk, [&] { return !queue_.empty() || senders_ == 0; });
    if (queue_.empty()) return std::nullopt;
    InferenceJob job = std::move(queue_.front());
    queue_.pop_front();
    return job;
  }

  void close_receiver() {
    std::deque<InferenceJob> dropped;
    {
      std::lock_guard<std::mutex> g(mutex_);
      receiver_alive_ = false;
      dropped.swap(queue_);
    }
    // The dropped jobs break their replies here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InferenceJob> queue_;
  // Zero reads as closed in receive, so a sender must exist before a worker starts receiving;
  // make_job_channel sees to that.
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

JobSender::JobSender(std::shared_ptr<JobChannel> channel) : channel_(std::move(channel)) { channel_->add_sender(); }

JobSender::JobSender(const JobSender& other) : channel_(other.channel_) {
  if (channel_) channel_->add_sender();
}

JobSender::~JobSender() {
  // A moved-from sender has a null channel_, so a move carries its count along without an add or a
  // drop.
  if (channel_) channel_->drop_sender();
}

bool JobSender::send(InferenceJob& job) const { return channel_ && channel_->send(job); }

JobReceiver::JobReceiver(std::shared_ptr<JobChannel> channel) : channel_(std::move(channel)) {}

JobReceiver::~JobReceiver() {
  if (channel_) channel_->close_receiver();
}

std::optional<InferenceJob> JobReceiver::receive() { return channel_->receive(); }

std::size_t JobReceiver::queued() const { return channel_->queued(); }

std::pair<JobSender, JobReceiver> make_job_channel() {
  auto channel = std::make_shared<JobChannel>();
  return {JobSender(channel), JobReceiver(channel)};
}

namespace {

// What a new worker thread takes over.
struct WorkerStart {
  WorkerBody body;
  std::shared_ptr<LocalModel> model;
  JobReceiver receiver;
};

void* worker_main(void* arg) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  // An exception leaving a thread's start function would terminate the whole process; caught here,
  // it ends only this worker.
  try {
    start->body(std::move(start->model), std::move(start->receiver));
  } catch (const std::exception& e) {
    vxr_core::log_error("local inference worker ended abnormally: %s", e.what());
  } catch (...) {
    vxr_core::log_error("local inference worker ended abnormally");
  }
  return nullptr;
}

// Starts a detached thread with the worker stack size; the system's error text on failure.
std::optional<std::string> start_worker(std::unique_ptr<WorkerStart> start) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::string(std::strerror(rc));
  int rc = pthread_attr_setstacksize(&attr, WORKER_STACK_BYTES);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // Runs only if the earlier steps gave 0. On failure `start` still owns the data and frees it,
  // which also closes the receiver.
  if (rc == 0) rc = pthread_create(&thread, &attr, worker_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::string(std::strerror(rc));
  start.release();  // the thread owns it now
  return std::nullopt;
}

}  // namespace

vxr_core::Result<LocalSessionPoolHandle> LocalSessionPoolHandle::create(
    std::vector<std::shared_ptr<LocalModel>> engines) {
  // The lambda is needed because default arguments are not part of a function's type:
  // run_inference_worker takes three parameters, WorkerBody two.
  return create_with_body(std::move(engines), [](std::shared_ptr<LocalModel> model, JobReceiver jobs) {
    run_inference_worker(std::move(model), std::move(jobs));
  });
}

vxr_core::Result<LocalSessionPoolHandle> LocalSessionPoolHandle::create_with_body(
    std::vector<std::shared_ptr<LocalModel>> engines, WorkerBody body) {
  if (engines.empty()) return vxr_core::Error{"LocalSessionPoolHandle requires at least one engine"};
  std::vector<JobSender> senders;
  senders.reserve(engines.size());
  for (auto& engine : engines) {
    auto [sender, receiver] = make_job_channel();
    auto start = std::make_unique<WorkerStart>(WorkerStart{body, std::move(engine), std::move(receiver)});
    if (auto error = start_worker(std::move(start))) {
      // The senders made so far go with `senders`: their workers see the channels close.
      return vxr_core::Error{"local inference worker thread: " + *error};
    }
    senders.push_back(std::move(sender));
  }
  return LocalSessionPoolHandle(std::make_shared<const std::vector<JobSender>>(std::move(senders)),
                                std::make_shared<std::atomic<std::uint64_t>>(0));
}

InferenceReply LocalSessionPoolHandle::infer(const std::filesystem::path& image_path, const std::string& prompt) const {
  // With three workers, counter values 0, 1, 2, 3 pick 0, 1, 2, 0, whether or not a worker is
  // busy. The divisor is never zero, since creation refuses an empty list.
  const std::size_t index = static_cast<std::size_t>(next_->fetch_add(1) % senders_->size());
  InferenceJob job{image_path, prompt, {}};
  // Taken before send, which moves the promise away with the job.
  std::future<InferenceReply> reply = job.reply.get_future();
  if (!(*senders_)[index].send(job)) return EngineError::api("local inference worker stopped");
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return EngineError::api("local inference worker dropped reply");
  }
}

}  // namespace zelvor_app::inference
