// The one place that touches cpp-httplib. Routing, the access check and every answer that needs
// no request body are decided in the pre-routing handler (and in the 100-continue handler, so a
// client that asks first never sends a body that would be refused) on the raw request target;
// only an upload that passed every check reaches the streaming multipart reader.
#include "lan_server/server.h"

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/log.h"
#include "lan_server/config.h"
#include "lan_server/routes.h"
#include "lan_server/token.h"

namespace zelvor_app {

namespace {

using lan::LanResponse;
using lan::LanRoute;

constexpr int LISTEN_BACKLOG = 128;
constexpr int BIND_RETRIES = 10;
constexpr auto BIND_RETRY_WAIT = std::chrono::milliseconds(50);
// Requests handled at once; further connections wait in a short queue, then in the kernel's
// backlog, so a burst of phones costs bounded memory (each upload holds at most its body).
constexpr unsigned LAN_WORKER_THREADS = 8;
constexpr std::size_t LAN_WAITING_CONNECTIONS = 64;
// Each read of a request waits at most this long; a whole body must arrive within the deadline,
// so a client that sends slowly or stops cannot hold a worker for good.
constexpr time_t LAN_READ_TIMEOUT_SECONDS = 10;
constexpr time_t LAN_WRITE_TIMEOUT_SECONDS = 10;
constexpr time_t LAN_KEEP_ALIVE_SECONDS = 2;
constexpr auto LAN_BODY_DEADLINE = std::chrono::minutes(5);

std::mutex g_bind_mutex;
std::string g_bind_address = "0.0.0.0";

std::string bind_address() {
  std::lock_guard<std::mutex> g(g_bind_mutex);
  return g_bind_address;
}

// httplib's worker pool with a bound on waiting connections: the accepting thread blocks while
// the queue is full, so the backlog, not memory, absorbs a flood.
class BoundedTaskQueue final : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(unsigned threads, std::size_t max_waiting) : max_waiting_(max_waiting) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~BoundedTaskQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    not_full_.wait(lock, [this] { return jobs_.size() < max_waiting_ || shutting_down_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    ready_.notify_one();
  }

  // Lets the queued connections finish, then joins the workers.
  void shutdown() override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (shutting_down_ && threads_.empty()) return;
      shutting_down_ = true;
    }
    ready_.notify_all();
    not_full_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  void work() {
    while (true) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return shutting_down_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      not_full_.notify_one();
      fn();
    }
  }

  const std::size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable not_full_;
  std::deque<std::function<void()>> jobs_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
};

// One server run: its httplib server, the token copy its router compares against, and the
// listening socket's descriptor (known from the socket-options callback).
struct ServerRun {
  ServerRun(AppHandle& a, std::string t) : app(a), token(std::move(t)) {}

  void request_stop() {
    if (!stop_requested.exchange(true)) server.stop();
  }

  AppHandle& app;
  const std::string token;
  httplib::Server server;
  int listen_fd = -1;
  std::atomic<bool> stop_requested{false};
  bool finished = false;  // guarded by the registry mutex
};

// Every run whose thread has not been reaped, for wait_for_stopped_lan_servers.
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  std::list<std::shared_ptr<ServerRun>> runs;
};
Registry& registry() {
  static Registry r;
  return r;
}

// Releasing the last copy of a handle stops its run, as sending the signal does.
struct StopOnRelease {
  explicit StopOnRelease(std::shared_ptr<ServerRun> r) : run(std::move(r)) {}
  ~StopOnRelease() { run->request_stop(); }
  StopOnRelease(const StopOnRelease&) = delete;
  StopOnRelease& operator=(const StopOnRelease&) = delete;
  std::shared_ptr<ServerRun> run;
};

bool request_has_body(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

// The declared body length, or none when absent or unreadable.
std::optional<std::uint64_t> content_length(const httplib::Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

void write_answer(const LanResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  std::string content_type;
  for (const auto& [name, value] : answer.headers) {
    if (name == "content-type") {
      content_type = value;
    } else {
      res.set_header(name.c_str(), value);
    }
  }
  if (!content_type.empty()) {
    res.set_content(answer.body, content_type.c_str());
  } else {
    res.body = answer.body;
  }
  if (answer.close_connection) res.set_header("Connection", "close");
}

// Everything that is answered without reading the request body: the access check, 404, 405,
// the GET routes, and the upload checks of content type, id and declared size. None for an
// upload that may be read.
std::optional<LanResponse> answer_before_body(ServerRun& run, const httplib::Request& req) {
  const lan::RouteMatch m = lan::match_lan_route(req.method, req.target);
  const bool has_body = request_has_body(req);
  auto done = [&](LanResponse r) {
    // A body that is never read must not be taken for the next request on this connection.
    if (has_body) r.close_connection = true;
    return std::optional<LanResponse>(std::move(r));
  };
  if (m.guarded) {
    auto refusal = lan::require_lan_access(req.target, run.token, [&run] {
      AppState* state = run.app.state();
      return state != nullptr && state->unlocked.load();
    });
    if (refusal) return done(std::move(*refusal));
  }
  if (!m.method_allowed) return done(LanResponse{405, {{"Allow", m.allow}}, {}, false});
  switch (m.route) {
    case LanRoute::MobilePage:
      return done(lan::mobile_page());
    case LanRoute::NotFound:
      return done(LanResponse{404, {}, {}, false});
    case LanRoute::Projects:
      return done(lan::projects_route(run.app));
    default:
      break;
  }
  const auto id = lan::decode_path_segment(m.raw_id);
  if (!id) return done(lan::invalid_id_segment_response());
  switch (m.route) {
    case LanRoute::Status:
      return done(lan::status_route(run.app, *id));
    case LanRoute::ExportJson:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Json));
    case LanRoute::ExportCsv:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Csv));
    case LanRoute::ExportXlsx:
      return done(lan::export_route(run.app, *id, exports::ExportFormat::Xlsx));
    default:
      break;
  }
  auto pre = lan::check_upload_request(req.get_header_value("Content-Type"), *id);
  if (pre.refusal) return done(std::move(*pre.refusal));
  if (auto length = content_length(req); length && *length > lan::LAN_BODY_LIMIT) {
    return done(lan::text_error_response(400, "讀取上傳資料失敗：Error parsing `multipart/form-data` request"));
  }
  // httplib's multipart reader wants the lower-case media type and a bare boundary parameter;
  // the request object is the server's own, not a constant, so rewriting its header is sound.
  auto& headers = const_cast<httplib::Request&>(req).headers;
  headers.erase("Content-Type");
  headers.emplace("Content-Type", "multipart/form-data; boundary=" + pre.boundary);
  return std::nullopt;
}

// The upload route: streams the multipart body part by part into the batch, then imports it.
void serve_upload(ServerRun& run, const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader) {
  const lan::RouteMatch m = lan::match_lan_route(req.method, req.target);
  const auto id = lan::decode_path_segment(m.raw_id);
  if (m.route != LanRoute::Upload || !id) {
    write_answer(LanResponse{404, {}, {}, true}, res);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + LAN_BODY_DEADLINE;
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };
  lan::UploadBatch batch;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        batch.begin_part(part.filename.empty() ? std::nullopt : std::optional<std::string>(part.filename));
        return in_time();
      },
      [&](const char* data, std::size_t size) { return batch.append(data, size) && in_time(); });
  write_answer(read ? lan::finish_upload(run.app, *id, batch) : batch.read_failure(), res);
}

void configure(const std::shared_ptr<ServerRun>& shared) {
  ServerRun* run = shared.get();
  httplib::Server& server = run->server;
  // Not httplib's default options, which set SO_REUSEPORT on Linux and so let a second server
  // share a port that another program holds. SO_REUSEADDR alone still allows an immediate
  // restart over connections of the previous run in TIME_WAIT.
  server.set_socket_options([run](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    run->listen_fd = sock;
  });
  // httplib takes ownership of the queue it is handed (its API requires the raw pointer).
  server.new_task_queue = [] {
    return std::make_unique<BoundedTaskQueue>(LAN_WORKER_THREADS, LAN_WAITING_CONNECTIONS).release();
  };
  server.set_read_timeout(LAN_READ_TIMEOUT_SECONDS, 0);
  server.set_write_timeout(LAN_WRITE_TIMEOUT_SECONDS, 0);
  server.set_keep_alive_timeout(LAN_KEEP_ALIVE_SECONDS);
  server.set_payload_max_length(lan::LAN_BODY_LIMIT);
  server.set_expect_100_continue_handler([run](const httplib::Request& req, httplib::Response& res) {
    auto early = answer_before_body(*run, req);
    if (!early) return 100;
    write_answer(*early, res);
    // httplib writes this answer without a length of its own; without one the client would
    // read it until the connection closes and meanwhile send the body it was told not to.
    res.set_header("Content-Length", std::to_string(res.body.size()));
    return res.status;
  });
  server.set_pre_routing_handler([run](const httplib::Request& req, httplib::Response& res) {
    auto early = answer_before_body(*run, req);
    if (!early) return httplib::Server::HandlerResponse::Unhandled;
    write_answer(*early, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post(R"([\s\S]*)", [run](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { serve_upload(*run, req, res, reader); });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    write_answer(lan::text_error_response(500, "處理失敗"), res);
  });
}

std::string bind_error_text(std::uint16_t port, int err) {
  const std::string detail = err != 0 ? std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"
                                      : std::string("bind failed");
  return "無法綁定埠 " + std::to_string(port) + "（可能已被其他程式占用）：" + detail;
}

}  // namespace

void set_lan_bind_address(std::string address) {
  std::lock_guard<std::mutex> g(g_bind_mutex);
  g_bind_address = std::move(address);
}

void wait_for_stopped_lan_servers() {
  Registry& r = registry();
  std::unique_lock<std::mutex> lock(r.mutex);
  r.changed.wait(lock, [&r] {
    for (const auto& run : r.runs) {
      if (run->stop_requested.load() && !run->finished) return false;
    }
    return true;
  });
  r.runs.remove_if([](const std::shared_ptr<ServerRun>& run) { return run->finished; });
}

vxr_core::Status restart_lan_server(AppHandle& app, AppState& state, std::uint16_t port, bool enabled) {
  auto slot = state.lan_server.lock();
  std::optional<LanServerHandle> previous;
  previous.swap(*slot);
  if (previous && previous->stop) previous->stop();
  previous.reset();
  if (!enabled) return {};
  if (port == 0) port = DEFAULT_LAN_PORT;

  auto token = lan::make_lan_token();
  if (!token.ok()) return token.error();
  auto run = std::make_shared<ServerRun>(app, *token);
  configure(run);

  const std::string address = bind_address();
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    if (run->server.bind_to_port(address, port)) break;
    const int err = errno;
    if (err == EADDRINUSE && attempt < BIND_RETRIES) {
      std::this_thread::sleep_for(BIND_RETRY_WAIT);
      continue;
    }
    return vxr_core::Error{bind_error_text(port, err), err};
  }
  // httplib listens with a backlog of 5; a burst of phones needs more room.
  if (run->listen_fd >= 0) ::listen(run->listen_fd, LISTEN_BACKLOG);

  {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.runs.push_back(run);
  }
  std::thread([run] {
    const bool clean = run->server.listen_after_bind();
    if (!clean && !run->stop_requested.load()) vxr_core::log_error("[lan_server] serve error: accept failed");
    Registry& r = registry();
    {
      std::lock_guard<std::mutex> g(r.mutex);
      run->finished = true;
    }
    r.changed.notify_all();
  }).detach();
  // stop() only takes effect once the server runs; the handle is handed out after that.
  while (!run->server.is_running()) {
    {
      Registry& r = registry();
      std::lock_guard<std::mutex> g(r.mutex);
      if (run->finished) return vxr_core::Error{bind_error_text(port, 0)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  auto guard = std::make_shared<StopOnRelease>(run);
  *slot = LanServerHandle{[guard] { guard->run->request_stop(); }, std::move(*token), port};
  return {};
}

}  // namespace zelvor_app
