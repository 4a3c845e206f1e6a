// A model hub stand-in for the download tests: an HTTP server on 127.0.0.1 (ephemeral port),
// started by the test, that serves "/<repo>/resolve/main/<file>" from memory and can misbehave
// per file (404, connection cut halfway, no length, held until released).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/sha256.h"
#include "local_model/download.h"

namespace kardelo_test {

class ModelServer {
 public:
  enum class Mode {
    Serve,         // 200 with Content-Length
    NoLength,      // 200, chunked, no length announced
    NotFound,      // 404
    CutHalfway,    // announces the full length, sends half, closes the connection
    HoldThenServe  // waits until `release()` before answering like Serve
  };

  static constexpr const char* REPO = "test-org/test-model";

  ModelServer() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("model server: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  ~ModelServer() {
    release();
    server_.stop();
    thread_.join();
  }

  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // Serves `content` at the address of `file_name` in REPO.
  void put(const std::string& file_name, std::string content, Mode mode = Mode::Serve) {
    std::lock_guard<std::mutex> g(mutex_);
    files_[path_of(file_name)] = Entry{std::move(content), mode};
  }

  void set_mode(const std::string& file_name, Mode mode) {
    std::lock_guard<std::mutex> g(mutex_);
    files_[path_of(file_name)].mode = mode;
  }

  // Lets held requests answer.
  void release() {
    {
      std::lock_guard<std::mutex> g(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // Blocks until a held request has arrived.
  void wait_for_held_request() {
    std::unique_lock<std::mutex> lk(mutex_);
    changed_.wait(lk, [&] { return held_ > 0; });
  }

  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(mutex_);
    return requests_;
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  // A source for the download: this server, plain http allowed, files with the digests and
  // sizes of the given contents (a digest may be replaced to simulate a changed file).
  zelvor_app::ModelDownloadSource source(const std::vector<std::pair<std::string, std::string>>& files) const {
    zelvor_app::ModelDownloadSource s;
    s.hub_base = base();
    s.allow_loopback_http = true;
    for (const auto& [name, content] : files) {
      s.files.push_back(zelvor_app::ModelFileSpec{name, REPO, vxr_core::sha256_hex(content), content.size()});
    }
    return s;
  }

 private:
  struct Entry {
    std::string content;
    Mode mode = Mode::Serve;
  };

  static std::string path_of(const std::string& file_name) {
    return "/" + std::string(REPO) + "/resolve/main/" + file_name;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Entry entry;
    {
      std::unique_lock<std::mutex> lk(mutex_);
      requests_.push_back(req.path);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      entry = it->second;
      if (entry.mode == Mode::HoldThenServe) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lk, [&] { return released_; });
      }
    }
    auto content = std::make_shared<std::string>(std::move(entry.content));
    switch (entry.mode) {
      case Mode::NotFound:
        res.status = 404;
        res.set_content("Entry not found", "text/plain");
        return;
      case Mode::NoLength:
        res.set_chunked_content_provider("application/octet-stream",
                                         [content](std::size_t offset, httplib::DataSink& sink) {
                                           if (offset >= content->size()) {
                                             sink.done();
                                             return true;
                                           }
                                           const std::size_t n = std::min<std::size_t>(16384, content->size() - offset);
                                           return sink.write(content->data() + offset, n);
                                         });
        return;
      case Mode::CutHalfway:
        res.set_content_provider(content->size(), "application/octet-stream",
                                 [content](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   const std::size_t half = content->size() / 2;
                                   if (offset >= half) return false;  // drops the connection
                                   return sink.write(content->data() + offset, half - offset);
                                 });
        return;
      case Mode::Serve:
      case Mode::HoldThenServe:
        res.set_content_provider(
            content->size(), "application/octet-stream",
            [content](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              const std::size_t n = std::min<std::size_t>({length, 16384, content->size() - offset});
              return sink.write(content->data() + offset, n);
            });
        return;
    }
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> files_;
  std::vector<std::string> requests_;
  int held_ = 0;
  bool released_ = false;
};

// Bytes that differ at every position for a given seed.
inline std::string pattern_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace kardelo_test
