/*
 * Serves the embedded page and the application's commands over loopback HTTP, so an ordinary
 * browser can drive them. A request first passes the token gate, then a route hands it to the
 * dispatcher, the assets or the scripted dialogs. Events travel the other way: the application's
 * sink calls broadcast, which queues a frame for each open event stream, and the worker thread
 * holding that stream writes it out. One mutex guards the queues, the dialog state and the stop
 * flags. bind() must succeed before serve(), which blocks, so stop() comes from another thread.
 */
#include "test_host/test_host.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "common/random_bytes.h"
#include "embedded_assets.h"
#include "text/ascii.h"

namespace kardelo {

using zelvor_app::Json;

namespace {

constexpr const char* TOKEN_COOKIE = "kardelo_token";
// The page bridge over this host's HTTP transport, loaded by every HTML page before its own scripts.
constexpr const char* BRIDGE_SCRIPT_PATH = "/__bridge/test-host-bridge.js";
constexpr const char* BRIDGE_TRANSPORT_ASSET = "/test-host-transport.js";

// 16 random bytes as 32 hex digits, or the random source's error (never an empty or weak token).
vxr_core::Result<std::string> random_token() {
  std::uint8_t bytes[16];
  if (auto drawn = vxr_core::random_bytes(bytes, sizeof bytes); !drawn) return drawn.error();
  return vxr_core::text::hex_encode(bytes, sizeof bytes);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ. It reads a.size() bytes from both
// strings, so the sizes must be compared first.
bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Splits the header at each semicolon and strips leading spaces: "a=1; kardelo_token=ff" gives
// "a=1", then "kardelo_token=ff", whose value is "ff". The first match wins, and a missing cookie
// gives an empty string.
std::string cookie_value(const httplib::Request& req, const std::string& name) {
  const std::string cookies = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < cookies.size()) {
    std::size_t end = cookies.find(';', pos);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    // The "=" is part of the match, so a cookie whose name merely begins with this one is passed
    // over.
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

// httplib's server, able to let go of a bound socket that was never served.
class HostServer : public httplib::Server {
 public:
  void close_unserved_socket() {
    // The exchange leaves INVALID_SOCKET behind, so the descriptor is closed once here and httplib
    // no longer holds it.
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) ::close(sock);
  }
};

// One server-sent-events connection: a queue of frames waiting to be written.
struct EventStream {
  // Guarded by Impl::mutex: broadcast() appends, and the connection's content provider takes the
  // whole queue at once.
  std::deque<std::string> frames;
};

}  // namespace

struct TestHost::Impl {
  // Both references are borrowed, so the application and the dispatcher must outlive the host.
  zelvor_app::AppHandle& app;
  zelvor_app::Dispatcher& dispatcher;
  HostServer server;
  std::string token;  // drawn by bind(); no request is accepted before
  std::uint16_t port = 0;

  // Guards the members below it. token and port are outside it: bind() writes them before serve()
  // starts the workers that read them.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool serving = false;  // serve() is between its start and its return
  std::list<std::shared_ptr<EventStream>> streams;
  // Queued answers by dialog kind, each used once and in the order they were queued.
  std::map<std::string, std::deque<Json>> dialog_answers;
  Json dialog_log = Json::array();

  Impl(zelvor_app::AppHandle& a, zelvor_app::Dispatcher& d) : app(a), dispatcher(d) {}

  void broadcast(const std::string& event, const Json& payload) {
    Json frame;
    frame["event"] = event;
    frame["payload"] = payload;
    // Without indentation the JSON stays on one line, as a "data:" field requires; the blank line
    // ends the event. Invalid UTF-8 is replaced, where the default handler would throw.
    std::string text = "data: " + frame.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    {
      std::lock_guard<std::mutex> g(mutex);
      for (auto& s : streams) s->frames.push_back(text);
    }
    changed.notify_all();
  }

  bool authorised(const httplib::Request& req) const {
    if (token.empty()) return false;  // no token drawn yet: nothing is authorised
    const std::string expected_host = "127.0.0.1:" + std::to_string(port);
    if (req.get_header_value("Host") != expected_host) return false;
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + expected_host) return false;
    // A wrong query token is not final: the header and then the cookie are still tried.
    if (req.has_param("token") && same_secret(req.get_param_value("token"), token)) return true;
    if (req.has_header("X-Kardelo-Token") && same_secret(req.get_header_value("X-Kardelo-Token"), token)) return true;
    const std::string cookie = cookie_value(req, TOKEN_COOKIE);
    return !cookie.empty() && same_secret(cookie, token);
  }

  static void json_reply(httplib::Response& res, const Json& body) {
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    auto asset = load_asset(embedded_ui_assets(), path);
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (asset->mime == "text/html") {
      // The bridge comes first so the page finds it when its own scripts run.
      const std::string tag = std::string("<script src=\"") + BRIDGE_SCRIPT_PATH + "\"></script>";
      auto head = asset->bytes.find("<head>");
      if (head != std::string::npos) {
        // 6 is the length of "<head>", so the tag lands directly after it. A page without that
        // exact text gets the tag at its very start.
        asset->bytes.insert(head + 6, tag);
      } else {
        asset->bytes.insert(0, tag);
      }
      res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
      if (req.has_param("token")) {
        // The cookie carries the host's own token, not the query text, so later requests from the
        // page pass authorised() without the query.
        res.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      }
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(asset->bytes,
                    (asset->mime + (asset->mime.rfind("text/", 0) == 0 ? "; charset=utf-8" : "")).c_str());
  }

  void handle_ipc(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    zelvor_app::Invocation call;
    call.name = name;
    if (req.get_header_value("Content-Type").rfind("application/octet-stream", 0) == 0) {
      call.payload = zelvor_app::RawBytes(req.body.begin(), req.body.end());
    } else {
      // An empty body counts as an empty argument object, so a command without arguments needs no
      // body.
      Json payload = req.body.empty() ? Json::object() : zelvor_app::parse_request_json(req.body);
      if (payload.is_discarded()) {
        res.status = 400;
        json_reply(res, Json{{"ok", false}, {"error", "request body is not JSON"}});
        return;
      }
      call.payload = std::move(payload);
    }
    // Shared because std::promise cannot be copied and the responder may outlive this scope. It
    // takes one value; a second set_value throws.
    auto promise = std::make_shared<std::promise<zelvor_app::Reply>>();
    auto future = promise->get_future();
    call.responder = zelvor_app::Responder([promise](const zelvor_app::Reply& r) { promise->set_value(r); });
    // An unknown command has to return here, since nothing would fulfil the future. The HTTP
    // status stays 200 and "ok" carries the failure.
    if (!dispatcher.invoke_handler(std::move(call))) {
      json_reply(res, Json{{"ok", false}, {"error", zelvor_app::command_not_found_text(name)}});
      return;
    }
    // Holds this worker until the command answers. A command that waits for a page dialog
    // therefore needs another free worker to receive that dialog's request.
    zelvor_app::Reply reply = future.get();
    Json body;
    body["ok"] = reply.ok;
    body[reply.ok ? "value" : "error"] = reply.value;
    json_reply(res, body);
  }

  void handle_events(httplib::Response& res) {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard<std::mutex> g(mutex);
      // Registered before the response starts, so events sent in the meantime are queued; earlier
      // events are not replayed.
      streams.push_back(stream);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream](std::size_t, httplib::DataSink& sink) {
          std::unique_lock<std::mutex> lk(mutex);
          // The predicate is checked before sleeping, so frames already queued go out at once.
          // After ten quiet seconds the wait ends with an empty queue.
          changed.wait_for(lk, std::chrono::seconds(10), [&] { return stopping || !stream->frames.empty(); });
          if (stopping) return false;
          std::deque<std::string> frames;
          // Taking the queue by swap lets the lock go before writing, so a slow browser does not
          // hold up broadcast() or the other streams.
          frames.swap(stream->frames);
          lk.unlock();
          // A line starting with a colon is a comment in server-sent events: the page sees no
          // event, but the write shows whether the connection still stands.
          if (frames.empty()) frames.push_back(": keep-alive\n\n");
          for (const auto& f : frames) {
            if (!sink.write(f.data(), f.size())) return false;
          }
          return true;
        },
        [this, stream](bool) {
          std::lock_guard<std::mutex> g(mutex);
          streams.remove(stream);
        });
  }

  void handle_dialog(const httplib::Request& req, httplib::Response& res) {
    Json request = Json::parse(req.body, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("kind") || !request["kind"].is_string()) {
      res.status = 400;
      return;
    }
    const std::string kind = request["kind"].get<std::string>();
    // The answer when nothing is queued. With true queued once for "confirm", the first confirm
    // dialog gets true and the next gets false; other kinds fall back to null.
    Json answer = kind == "confirm" ? Json(false) : Json(nullptr);
    {
      std::lock_guard<std::mutex> g(mutex);
      dialog_log.push_back(request);
      auto& queue = dialog_answers[kind];
      if (!queue.empty()) {
        answer = queue.front();
        queue.pop_front();
      }
    }
    json_reply(res, Json{{"answer", answer}});
  }

  void install_routes() {
    // Runs before route matching, so the check covers every route below, including ones added
    // later.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (authorised(req)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(R"(/ipc/([^/]+))",
                [this](const httplib::Request& req, httplib::Response& res) { handle_ipc(req, res); });
    server.Get("/__bridge/events", [this](const httplib::Request&, httplib::Response& res) { handle_events(res); });
    server.Post("/__bridge/dialog",
                [this](const httplib::Request& req, httplib::Response& res) { handle_dialog(req, res); });
    server.Get(BRIDGE_SCRIPT_PATH, [](const httplib::Request&, httplib::Response& res) {
      auto script = page_bridge_script(BRIDGE_TRANSPORT_ASSET);
      if (!script) {
        res.status = 404;
        return;
      }
      res.set_content(*script, "text/javascript; charset=utf-8");
    });
    server.Post("/__test/dialog-answer", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object() || !body.contains("kind") || !body["kind"].is_string()) {
        res.status = 400;
        return;
      }
      std::lock_guard<std::mutex> g(mutex);
      // A missing "answer" is queued as null, which still uses up one dialog of that kind.
      dialog_answers[body["kind"].get<std::string>()].push_back(body.value("answer", Json(nullptr)));
      res.set_content("{}", "application/json");
    });
    server.Get("/__test/dialogs", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> g(mutex);
      json_reply(res, dialog_log);
    });
    server.Post("/__test/drag-drop", [this](const httplib::Request& req, httplib::Response& res) {
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) {
        res.status = 400;
        return;
      }
      broadcast("__drag-drop", body);
      res.set_content("{}", "application/json");
    });
    // Must stay the last GET route: httplib tries patterns in the order they were added, and this
    // one matches every path.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { serve_asset(req, res); });
  }
};

TestHost::TestHost(zelvor_app::AppHandle& app, zelvor_app::Dispatcher& dispatcher)
    : impl_(std::make_unique<Impl>(app, dispatcher)) {
  // httplib owns and deletes the pool. An open event stream keeps one of the 16 workers for its
  // whole life, and a pending command keeps one until its answer.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  impl_->install_routes();
  app.set_event_sink(
      [impl = impl_.get()](const std::string& event, const Json& payload) { impl->broadcast(event, payload); });
}

TestHost::~TestHost() {
  // The sink holds a bare pointer to impl_, so it is removed before impl_ is destroyed. A thread
  // inside serve() must have been joined by then, because stop() does not wait for it to return.
  impl_->app.set_event_sink(nullptr);
  stop();
}

vxr_core::Result<std::uint16_t> TestHost::bind(std::uint16_t port) {
  auto token = random_token();
  if (!token) return vxr_core::Error{"test host: cannot draw the access token: " + token.message()};
  impl_->token = std::move(token).value();
  // Both calls are brought to one form, the port or -1: asking for 8080 gives 8080 when the bind
  // works and -1 when it fails.
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1")
                        : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return vxr_core::Error{"test host: cannot bind 127.0.0.1:" + std::to_string(port)};
  impl_->port = static_cast<std::uint16_t>(bound);
  return impl_->port;
}

void TestHost::serve() {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // Checked under the same lock that sets serving, so a concurrent stop() is either seen here or
    // finds serving true and ends the loop itself.
    if (impl_->stopping) {
      impl_->server.close_unserved_socket();
      return;
    }
    impl_->serving = true;
  }
  impl_->server.listen_after_bind();
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // Also releases a stop() still waiting for the loop to run, in case listening ended before it
    // could see that.
    impl_->serving = false;
  }
}

// httplib's stop() does nothing until its listening loop has started, and serve() may be just
// before that point. So a stop that finds serve() under way waits until the loop runs (or serve
// ended) and stops it then; a serve() that has not begun sees `stopping` and returns at once.
void TestHost::stop() {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->stopping = true;
  }
  // Wakes idle event streams at once; otherwise each could hold its worker for up to ten seconds
  // while httplib shuts its pool down.
  impl_->changed.notify_all();
  while (true) {
    {
      std::lock_guard<std::mutex> g(impl_->mutex);
      if (!impl_->serving) return;
    }
    if (impl_->server.is_running()) {
      impl_->server.stop();
      return;
    }
    // Sleeps without the mutex, which serve() needs to clear serving.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Empty until bind() has drawn the token; the reference is valid while the host exists.
const std::string& TestHost::token() const { return impl_->token; }

}  // namespace kardelo
