// Starts the real program in test-host mode with a private data folder and talks to it over
// HTTP on 127.0.0.1, as the pages do. Used by the end-to-end tests (label e2e).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "kardelo_test/temp_dir.h"

namespace kardelo_test {

// The reply of one command call: ok with a value, or an error text.
struct IpcReply {
  bool ok = false;
  nlohmann::ordered_json value;  // the answer, or the error text as a JSON string
  std::string raw;               // the HTTP body as received (key order preserved)
  int http_status = 0;
};

class TestHostProcess {
 public:
  // Starts `$KARDELO_BIN --test-host` with XDG_DATA_HOME = `xdg_data_home` and waits for the URL
  // it prints. `extra_env` holds "NAME=value" entries that replace the test's own and bare "NAME"
  // entries that remove a variable from the program's environment. Throws
  // std::runtime_error when KARDELO_BIN is unset, the program cannot start or prints no URL. With
  // `stderr_file` the program's standard error goes to that file (created or emptied) instead of
  // the test's.
  explicit TestHostProcess(const std::filesystem::path& xdg_data_home, std::vector<std::string> extra_env = {},
                           const std::filesystem::path& stderr_file = {});
  // Ends the program (SIGTERM) and waits for it.
  ~TestHostProcess();
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& token() const { return token_; }
  const std::string& url() const { return url_; }

  // A client of the host on 127.0.0.1 (read timeout 120 s).
  httplib::Client client() const;

  // Calls a command with JSON arguments. Throws std::runtime_error when the host does not answer.
  IpcReply invoke(const std::string& name, const nlohmann::ordered_json& args = nlohmann::ordered_json::object()) const;

 private:
  void stop();

  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::string url_;
  std::string token_;
  int port_ = 0;
};

}  // namespace kardelo_test
