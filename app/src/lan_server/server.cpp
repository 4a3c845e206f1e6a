// The glue between cpp-httplib and the LAN server's own connections, and the server's lifecycle.
// Routing, the access check and every answer that needs no request body are decided in the
// pre-routing handler (and in the 100-continue handler, so a client that asks first never sends
// a body that would be refused) on the raw request target; only an upload that passed every
// check reaches the streaming multipart reader.
//
// httplib parses heads, routes and parses multipart bodies; the connections are ours. httplib
// gives each connection a worker from accept to close, waits for a request head with no
// deadline, reads a chunked or unlengthed body with no bound, and finds a half-closed client's
// socket dead before it answers. So the server overrides its per-connection entry point
// (process_and_close_socket) to hand each accepted socket to the connection gate
// (connection_gate.h), and runs its protected process_request for one request at a time over
// the request stream (request_stream.h). Both are protected or virtual members of httplib 0.11,
// which is why the build accepts that version only.
#include "lan_server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/assert.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "lan_server/body.h"
#include "lan_server/config.h"
#include "lan_server/connection_gate.h"
#include "lan_server/request_stream.h"
#include "lan_server/routes.h"
#include "lan_server/token.h"

static_assert(std::string_view(CPPHTTPLIB_VERSION).starts_with("0.11."),
              "the LAN server overrides protected members of cpp-httplib 0.11; check them against this version");

namespace zelvor_app {

namespace {

using lan::AfterRequest;
using lan::Clock;
using lan::Connection;
using lan::ConnectionGate;
using lan::LanResponse;
using lan::LanRoute;
using lan::RequestStream;

constexpr int LISTEN_BACKLOG = 128;
constexpr int BIND_RETRIES = 10;
constexpr auto BIND_RETRY_WAIT = std::chrono::milliseconds(50);
// What httplib announces in its Keep-Alive header; the gate closes idle connections.
constexpr auto LAN_KEEP_ALIVE_TIMEOUT = std::chrono::seconds(5);

std::mutex g_bind_mutex;
std::string g_bind_address = "0.0.0.0";

std::string bind_address() {
  std::lock_guard<std::mutex> g(g_bind_mutex);
  return g_bind_address;
}

void socket_ip_and_port(int fd, bool remote, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int got = remote ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                         : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (got != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// httplib's view of a request stream.
class HttplibStream final : public httplib::Stream {
 public:
  explicit HttplibStream(RequestStream& s) : s_(s) {}
  bool is_readable() const override { return s_.readable(); }
  bool is_writable() const override { return s_.writable(); }
  ssize_t read(char* ptr, size_t size) override { return s_.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override { return s_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_ip_and_port(s_.connection().fd, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_ip_and_port(s_.connection().fd, false, ip, port);
  }
  socket_t socket() const override { return s_.connection().fd; }

 private:
  RequestStream& s_;
};

// httplib's set-up hook, called once the head is parsed and before anything answers: works out
// the body's framing and leaves httplib the one it must follow (a chunked body is handed over as
// a body that ends where its chunks end, so httplib is told neither header).
void apply_framing(RequestStream& stream, httplib::Request& req) {
  std::vector<std::string> lengths;
  std::vector<std::string> codings;
  for (auto [it, end] = req.headers.equal_range("Content-Length"); it != end; ++it) lengths.push_back(it->second);
  for (auto [it, end] = req.headers.equal_range("Transfer-Encoding"); it != end; ++it) codings.push_back(it->second);
  const lan::BodyFraming& framing = stream.on_head(req.method, lengths, codings);
  switch (framing.kind) {
    case lan::BodyFraming::Kind::Length:
      req.headers.erase("Content-Length");
      req.headers.emplace("Content-Length", std::to_string(framing.length));
      break;
    case lan::BodyFraming::Kind::Chunked:
      req.headers.erase("Transfer-Encoding");
      req.headers.erase("Content-Length");
      break;
    case lan::BodyFraming::Kind::None:
    case lan::BodyFraming::Kind::Invalid:
      break;
  }
}

// The request stream whose request the calling worker is handling (set for the time of one
// process_request call): the request handlers reach its framing through it.
thread_local RequestStream* t_connection = nullptr;

struct CurrentConnection {
  explicit CurrentConnection(RequestStream& s) { t_connection = &s; }
  ~CurrentConnection() { t_connection = nullptr; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;
};

// httplib's task queue of the LAN server: the connection gate. httplib's accepting loop hands
// each new connection over through process_and_close_socket, and admitting it never blocks.
class GateQueue final : public httplib::TaskQueue {
 public:
  explicit GateQueue(ConnectionGate::Serve serve) : gate(lan::GateLimits{}, std::move(serve)) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { gate.shutdown(); }
  ConnectionGate gate;
};

// httplib's server with the connections above.
class LanHttpServer final : public httplib::Server {
 public:
  LanHttpServer() {
    // httplib takes ownership of the queue it is handed (its API requires the raw pointer).
    new_task_queue = [this] {
      auto queue = std::make_unique<GateQueue>(
          [this](ConnectionGate& gate, std::unique_ptr<Connection> c) { serve_request(gate, std::move(c)); });
      queue_ = queue.get();
      return queue.release();
    };
  }

 private:
  // Runs on httplib's accepting thread, the same one that made the queue.
  bool process_and_close_socket(socket_t sock) override {
    queue_->gate.admit(sock);
    return true;
  }

  // On a worker: the request whose head is in; then the connection goes back to the gate.
  void serve_request(ConnectionGate& gate, std::unique_ptr<Connection> c) {
    RequestStream stream(*c, lan::StreamLimits{}, &gate.contested());
    HttplibStream strm(stream);
    CurrentConnection current(stream);
    stream.begin_request(c->head_begun ? c->head_deadline : Clock::now() + gate.limits().head_deadline);
    const bool last = ++c->requests >= keep_alive_max_count_;
    bool client_closes = false;
    const bool answered =
        process_request(strm, last, client_closes, [&stream](httplib::Request& req) { apply_framing(stream, req); });
    AfterRequest after = AfterRequest::KeepAlive;
    if (!answered || client_closes || last || !stream.reusable()) {
      after = answered && !stream.reusable() ? AfterRequest::Linger : AfterRequest::Close;
    }
    gate.finish(std::move(c), after);
  }

  GateQueue* queue_ = nullptr;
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
  LanHttpServer server;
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
  if (answer.close_connection) {
    res.set_header("Connection", "close");
    if (t_connection != nullptr) t_connection->close_after();
  }
}

// Everything that is answered without reading the request body: the access check, 404, 405,
// the GET routes, and the upload checks of content type, id and declared size. None for an
// upload that may be read.
std::optional<LanResponse> answer_before_body(ServerRun& run, const httplib::Request& req) {
  RequestStream* connection = t_connection;
  VXR_ASSERT(connection != nullptr, "LAN request handled outside its connection");
  if (connection->framing_invalid()) {
    LanResponse r = lan::text_error_response(400, "Invalid `Content-Length` or `Transfer-Encoding` header");
    r.close_connection = true;
    return r;
  }
  const lan::RouteMatch m = lan::match_lan_route(req.method, req.target);
  const bool has_body = connection->body_pending();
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
    // A client that holds the token keeps its connection before others when places run short.
    connection->connection().trusted = true;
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
  connection->track_multipart(pre.boundary);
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
  // The connection's stream bounds the body's size and the time it may take.
  lan::UploadBatch batch;
  const bool read = reader(
      [&](const httplib::MultipartFormData& part) {
        batch.begin_part(part.filename.empty() ? std::nullopt : std::optional<std::string>(part.filename));
        return true;
      },
      [&](const char* data, std::size_t size) { return batch.append(data, size); });
  write_answer(read ? lan::finish_upload(run.app, *id, batch)
                    : batch.read_failure(t_connection != nullptr && t_connection->broke_inside_part()),
               res);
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
  server.set_keep_alive_timeout(LAN_KEEP_ALIVE_TIMEOUT.count());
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
  const std::string detail = err != 0 ? vxr_core::io::os_error_text(err) : std::string("bind failed");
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
