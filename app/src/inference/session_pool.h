// The inference worker pool: the only way the program runs requests on the local model. One
// dedicated thread per engine (per loaded-model handle given to it) serves the requests of its
// own channel in order; callers wait for a one-shot reply. Requests are handed out round robin.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "inference/engine_error.h"

namespace zelvor_app {

struct LocalModel;

namespace inference {

// One request on a worker's channel: the image to show, the request text after it, and the
// one-shot reply. Discarding a job unanswered breaks its reply ("dropped reply").
struct InferenceJob {
  std::filesystem::path image_path;
  std::string prompt;
  std::promise<InferenceReply> reply;
};

// An unbounded multi-producer, single-consumer FIFO of jobs. Shared by the sending ends and the
// receiving end; thread-safe.
class JobChannel;

// The sending end; copies count as separate senders. The channel closes for the receiver once
// every sender is gone.
class JobSender {
 public:
  explicit JobSender(std::shared_ptr<JobChannel> channel);
  JobSender(const JobSender& other);
  JobSender& operator=(const JobSender&) = delete;
  JobSender(JobSender&& other) noexcept = default;
  ~JobSender();

  // Queues the job without blocking. False, with the job left in `job`, once the receiving
  // end is gone.
  bool send(InferenceJob& job) const;

 private:
  std::shared_ptr<JobChannel> channel_;
};

// The receiving end, owned by one worker thread. Discarding it closes the channel: later sends
// fail and the jobs still queued are discarded (their callers see "dropped reply").
class JobReceiver {
 public:
  explicit JobReceiver(std::shared_ptr<JobChannel> channel);
  JobReceiver(JobReceiver&& other) noexcept = default;
  JobReceiver& operator=(JobReceiver&&) = delete;
  ~JobReceiver();

  // Blocks until a job is queued; none once every sender is gone and the queue is empty.
  std::optional<InferenceJob> receive();

  // The number of jobs queued and not yet received (a test waits on it instead of sleeping).
  std::size_t queued() const;

 private:
  std::shared_ptr<JobChannel> channel_;
};

// A new channel's two ends.
std::pair<JobSender, JobReceiver> make_job_channel();

// What a worker thread runs: serve the receiver's jobs with the model until the channel closes.
using WorkerBody = std::function<void(std::shared_ptr<LocalModel>, JobReceiver)>;

// Stack size of a worker thread.
inline constexpr std::size_t WORKER_STACK_BYTES = 2u * 1024u * 1024u;

class LocalSessionPoolHandle {
 public:
  // Starts one detached worker thread (2 MiB stack) per engine, in list order, each running
  // `run_inference_worker` on its engine and channel. Errors: "LocalSessionPoolHandle requires
  // at least one engine" for an empty list; the system's error when a thread cannot be created
  // (the workers already started see their channels close and end).
  static vxr_core::Result<LocalSessionPoolHandle> create(std::vector<std::shared_ptr<LocalModel>> engines);

  // The same with another worker body (tests put a scripted worker behind the same channels).
  static vxr_core::Result<LocalSessionPoolHandle> create_with_body(std::vector<std::shared_ptr<LocalModel>> engines,
                                                                   WorkerBody body);

  // Queues the request on the next worker in round-robin order and waits for its reply: the
  // text or the worker's EngineError; "local inference worker stopped" when that worker's
  // channel is closed, "local inference worker dropped reply" when it ended without answering.
  // Thread-safe; blocks the calling thread only.
  InferenceReply infer(const std::filesystem::path& image_path, const std::string& prompt) const;

  std::size_t workers() const { return senders_->size(); }

 private:
  LocalSessionPoolHandle(std::shared_ptr<const std::vector<JobSender>> senders,
                         std::shared_ptr<std::atomic<std::uint64_t>> next)
      : senders_(std::move(senders)), next_(std::move(next)) {}

  std::shared_ptr<const std::vector<JobSender>> senders_;
  std::shared_ptr<std::atomic<std::uint64_t>> next_;
};

}  // namespace inference

}  // namespace zelvor_app
