// A LAN server test bench: an AppState over a temporary data folder, the real server bound to
// 127.0.0.1 on a free port, the curl command-line client, and a stand-in for the start of a
// recognition run that records each start and marks the project "processing" as the real one
// does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kardelo_test/net.h"
#include "kardelo_test/temp_dir.h"
#include "lan_server/server.h"
#include "lib/app_handle.h"
#include "processing/upload.h"
#include "project/project_folders.h"
#include "project/random_source.h"

namespace lan_test {

namespace fs = std::filesystem;
using namespace zelvor_app;

using kardelo_test::free_port;

struct CurlAnswer {
  int status = 0;
  std::string headers;  // the raw header block, lower-cased names kept as sent
  std::string body;
  double seconds = 0;
  double uploaded_bytes = 0;

  // The value of the first header `name` (case-insensitive), without the line end.
  std::string header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
      if (same) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return {};
  }
};

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs the curl program with `args` (each quoted for the shell) and answers what came back.
inline CurlAnswer run_curl(const fs::path& scratch, const std::vector<std::string>& args) {
  static std::atomic<int> counter{0};
  const int n = counter++;
  const fs::path head = scratch / ("curl-" + std::to_string(n) + ".head");
  const fs::path body = scratch / ("curl-" + std::to_string(n) + ".body");
  std::string cmd = "curl -sS --path-as-is -g -D " + quoted(head) + " -o " + quoted(body) +
                    " -w '%{http_code} %{time_total} %{size_upload}'";
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>&1";
  CurlAnswer answer;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    std::istringstream in(out);
    in >> answer.status >> answer.seconds >> answer.uploaded_bytes;
  }
  answer.headers = read_all(head);
  answer.body = read_all(body);
  std::error_code ec;
  fs::remove(head, ec);
  fs::remove(body, ec);
  return answer;
}

class LanServerBench : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_unique<AppState>();
    state->projects_dir = root_ / "projects";
    state->config_path = root_ / "vlm_config.json";
    state->models_dir = root_ / "local_models";
    state->data_dir = root_;
    fs::create_directories(state->projects_dir);
    fs::create_directories(root_ / "scratch");
    app_.manage(std::move(state));
    app_.set_event_sink([this](const std::string& name, const Json& payload) {
      std::lock_guard<std::mutex> g(events_mutex_);
      events_.push_back({name, payload});
    });
    set_lan_bind_address("127.0.0.1");
    processing::set_start_processing_hook(
        [this](AppHandle& app, const std::string& id) -> vxr_core::Result<std::uint64_t> {
          ++starts_;
          (*app.state()->jobs.lock())[id] = JobStatus{"processing", 1, 0, 0, 0, 0};
          return std::uint64_t{1};
        });
  }

  void TearDown() override {
    stop();
    processing::set_start_processing_hook(nullptr);
  }

  // Starts (or restarts) the server on `port` (a free one by default) and answers the status.
  vxr_core::Status start(std::uint16_t port = 0) {
    port_ = port ? port : free_port();
    return restart_lan_server(app_, state(), port_, true);
  }
  void stop() {
    if (app_.state()) (void)restart_lan_server(app_, state(), 0, false);
    wait_for_stopped_lan_servers();
  }

  AppState& state() { return *app_.state(); }
  std::string token() {
    auto slot = state().lan_server.lock();
    return slot->has_value() ? (*slot)->token : std::string();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) { return base() + path; }
  std::string with_token(const std::string& path) {
    return url(path) + (path.find('?') == std::string::npos ? "?t=" : "&t=") + token();
  }

  CurlAnswer curl(const std::vector<std::string>& args) { return run_curl(root_ / "scratch", args); }

  std::string create_project(const std::string& name) {
    auto info = vxr_core::project::create_project_folder(
        state().projects_dir, name, vxr_core::project::system_clock_source(), vxr_core::project::system_random());
    EXPECT_TRUE(info.ok()) << info.message();
    return info.ok() ? info->id : std::string();
  }
  fs::path write_file(const std::string& name, const std::string& bytes) {
    const fs::path p = root_ / "scratch" / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::vector<std::pair<std::string, Json>> events() {
    std::lock_guard<std::mutex> g(events_mutex_);
    return events_;
  }

  kardelo_test::TempDir tmp_{"kardelo-lan"};  // removed after the program state below
  fs::path root_ = tmp_.path();
  AppHandle app_{DesktopServices{}};
  std::uint16_t port_ = 0;
  std::atomic<int> starts_{0};
  std::mutex events_mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace lan_test
