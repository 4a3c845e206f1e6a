/*
 * Runs the program as a child and speaks HTTP to it. The constructor builds the child's
 * environment, spawns it with standard output on a pipe, and reads lines until one carries the
 * URL, from which port and token are cut. Later calls open a new client on that port and send the
 * token as a header. Stopping ends the child before closing the pipe.
 */
#include "kardelo_test/test_host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace kardelo_test {

TestHostProcess::TestHostProcess(const std::filesystem::path& xdg_data_home, std::vector<std::string> extra_env,
                                 const std::filesystem::path& stderr_file) {
  const char* bin = std::getenv("KARDELO_BIN");
  if (!bin) throw std::runtime_error("KARDELO_BIN is not set");
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (!stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> env_store;
  // "NAME=value" sets a variable; a bare "NAME" removes it from the program's environment.
  auto key_of = [](const std::string& e) {
    const auto eq = e.find('=');
    // The "=" keeps a bare "FOO" from also matching "FOOBAR=1".
    return eq == std::string::npos ? e + "=" : e.substr(0, eq + 1);
  };
  auto overridden = [&](const std::string& entry) {
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0) return true;
    for (const auto& e : extra_env) {
      if (entry.rfind(key_of(e), 0) == 0) return true;
    }
    return false;
  };
  for (char** e = environ; *e; ++e) {
    if (!overridden(*e)) env_store.emplace_back(*e);
  }
  env_store.push_back("XDG_DATA_HOME=" + xdg_data_home.string());
  for (auto& e : extra_env) {
    if (e.find('=') != std::string::npos) env_store.push_back(e);
  }
  // These pointers refer to the strings in env_store, which must not change from here until the
  // spawn.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = bin, arg1 = "--test-host";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  const int spawned = posix_spawn(&pid_, bin, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    // Keeps pid_ from holding a value that belongs to no child.
    pid_ = -1;
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error(std::string("cannot start ") + bin);
  }
  ::close(out[1]);
  FILE* f = ::fdopen(out[0], "r");
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    const std::string key = "KARDELO_TEST_HOST_URL=";
    if (s.rfind(key, 0) == 0) {
      url_ = s.substr(key.size());
      while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
      break;
    }
  }
  // Kept open after the URL is found: with no reader left, later output from the program would
  // raise SIGPIPE.
  stdout_ = f;
  if (url_.empty()) {
    stop();  // the destructor does not run for a constructor that throws
    throw std::runtime_error("the test host printed no URL");
  }
  auto port_start = url_.find(':', 7) + 1;
  port_ = std::stoi(url_.substr(port_start, url_.find('/', port_start) - port_start));
  token_ = url_.substr(url_.find("token=") + 6);
}

TestHostProcess::~TestHostProcess() { stop(); }

// Resetting both members makes a second call do nothing.
void TestHostProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdout_) {
    std::fclose(stdout_);
    stdout_ = nullptr;
  }
}

httplib::Client TestHostProcess::client() const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(120, 0);
  return c;
}

IpcReply TestHostProcess::invoke(const std::string& name, const nlohmann::ordered_json& args) const {
  auto c = client();
  auto res =
      c.Post(("/ipc/" + name).c_str(), httplib::Headers{{"X-Kardelo-Token", token_}}, args.dump(), "application/json");
  IpcReply r;
  // Thrown only when no HTTP response came; an error status still yields a reply.
  if (!res) throw std::runtime_error("no answer from the test host for " + name);
  r.http_status = res->status;
  r.raw = res->body;
  // With exceptions off, a body that is not JSON comes back as discarded; the reply then has ok
  // false, with the status and raw text kept.
  auto body = nlohmann::ordered_json::parse(res->body, nullptr, false);
  if (body.is_discarded()) return r;
  r.ok = body.value("ok", false);
  r.value = r.ok ? body["value"] : body["error"];
  return r;
}

}  // namespace kardelo_test
