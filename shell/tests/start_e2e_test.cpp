// How the program starts. An ordinary start executes the program's own file once more, with
// malloc on huge pages, under its own name; switched off, with file capabilities (where the C
// library treats the start as secure and drops GLIBC_TUNABLES), under valgrind and through the
// dynamic loader it reaches the test host's address once without starting again; and the programs
// it starts get the operator's own GLIBC_TUNABLES.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kardelo_test/temp_dir.h"
#include "kardelo_test/test_host_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kardelo_test::TempDir;

constexpr const char* URL_LINE = "KARDELO_TEST_HOST_URL=";
// Valgrind runs the program some tens of times slower; the limits only guard against a hang.
constexpr auto START_LIMIT = std::chrono::seconds(240);
constexpr auto NATIVE_START_LIMIT = std::chrono::seconds(60);
// How long the output is still read after the address, to see a second start print it again.
constexpr auto AFTER_URL = std::chrono::milliseconds(1500);
constexpr uid_t NOBODY = 65534;

const char* program() {
  const char* bin = std::getenv("KARDELO_BIN");
  return bin ? bin : "";
}

// The program's library, which the launcher loads from beside itself.
fs::path program_library() {
  const fs::path launcher = program();
  return launcher.parent_path() / ("lib" + launcher.filename().string() + "_program.so");
}

// The first of `names` that is an executable file, or empty.
std::string find_tool(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (::access(n, X_OK) == 0) return n;
  }
  return {};
}

struct Started {
  bool spawned = false;
  int url_lines = 0;   // lines that name the test host's address
  int exit_code = -1;  // of the first program of the command line; -1 when killed by a signal
  std::string name;    // of the first program's process once the address is printed (/proc/PID/comm)
  std::string out;
};

// Runs `argv` in a process group of its own with the test's environment plus `env` and
// XDG_DATA_HOME = `data`, reads its standard output until the address has been printed (and
// AFTER_URL more) or `limit` passed, then ends the whole group with SIGTERM and waits.
Started start(const std::vector<std::string>& argv, const fs::path& data, const std::vector<std::string>& env = {},
              std::chrono::seconds limit = NATIVE_START_LIMIT) {
  Started s;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return s;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back("XDG_DATA_HOME=" + data.string());
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return s;
  }
  s.spawned = true;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + limit;
  bool seen = false;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    s.out.append(buf, static_cast<std::size_t>(n));
    if (!seen && s.out.find(URL_LINE) != std::string::npos) {
      seen = true;
      std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
      std::getline(comm, s.name);
      deadline = Clock::now() + AFTER_URL;
    }
  }
  ::kill(-pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ssize_t n = 0;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) s.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (WIFEXITED(status)) s.exit_code = WEXITSTATUS(status);
  for (std::size_t at = s.out.find(URL_LINE); at != std::string::npos; at = s.out.find(URL_LINE, at + 1)) ++s.url_lines;
  return s;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Start, WithFileCapabilitiesReachesTheAddressOnceWithOneExecve) {
  const std::string setcap = find_tool({"/usr/sbin/setcap", "/sbin/setcap", "/usr/bin/setcap"});
  if (setcap.empty()) GTEST_SKIP() << "setcap is not installed";
  const std::string strace = find_tool({"/usr/bin/strace", "/bin/strace"});
  const std::string setpriv = find_tool({"/usr/bin/setpriv", "/bin/setpriv"});
  ASSERT_FALSE(strace.empty()) << "strace is not installed";
  ASSERT_FALSE(setpriv.empty()) << "setpriv is not installed";
  // Capabilities are granted to a user that lacks them: root already has them all, so a start
  // by root is not a secure start, and only root may set file capabilities here.
  if (::geteuid() != 0) GTEST_SKIP() << "setcap needs root here";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const fs::path copy = dir.path() / "kardelo";
  fs::copy_file(program(), copy);
  fs::copy_file(program_library(), dir.path() / program_library().filename());
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const Started set = start({setcap, "cap_net_bind_service+ep", copy.string()}, dir.path());
  if (set.exit_code != 0) GTEST_SKIP() << "setcap cannot set file capabilities here";
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  ASSERT_EQ(::chown(data.c_str(), NOBODY, NOBODY), 0);
  const fs::path trace = dir.path() / "execve.log";
  const std::string user = std::to_string(NOBODY);

  const Started s = start({strace, "-f", "-qq", "-e", "trace=execve", "-o", trace.string(), setpriv, "--reuid=" + user,
                           "--regid=" + user, "--clear-groups", copy.string(), "--test-host=0"},
                          data, {"HOME=" + data.string()});
  ASSERT_TRUE(s.spawned);
  EXPECT_EQ(s.url_lines, 1) << s.out;
  // One execve of the program, and none of /proc/self/exe; setpriv's own is the other line.
  const std::string log = read_all(trace);
  int program_execs = 0, self_execs = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("execve(\"" + copy.string() + "\"") != std::string::npos) ++program_execs;
    if (line.find("execve(\"/proc/self/exe\"") != std::string::npos) ++self_execs;
  }
  EXPECT_EQ(program_execs, 1) << log.substr(0, 2000);
  EXPECT_EQ(self_execs, 0) << log.substr(0, 2000);
}

// The execve calls of the program's file in an strace log, each with its environment.
std::vector<std::string> program_execs_in(const std::string& log, const std::string& path) {
  std::vector<std::string> execs;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("execve(\"" + path + "\"") != std::string::npos) execs.push_back(line);
  }
  return execs;
}

TEST(Start, AnOrdinaryStartRunsAgainOnceWithHugePagesUnderItsOwnName) {
  const std::string strace = find_tool({"/usr/bin/strace", "/bin/strace"});
  ASSERT_FALSE(strace.empty()) << "strace is not installed";
  const std::string real = fs::canonical(program()).string();
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::size_t execs;
  };
  const Case cases[] = {
      {"ordinary start", {}, 2},
      {"switched off", {"KARDELO_NO_HUGE_PAGE_RESTART=1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path trace = dir.path() / "execve.log";
    const Started s = start(
        {strace, "-f", "-qq", "-v", "-s", "65536", "-e", "trace=execve", "-o", trace.string(), real, "--test-host=0"},
        dir.path(), c.env);
    ASSERT_TRUE(s.spawned);
    EXPECT_EQ(s.url_lines, 1) << s.out;
    const std::string log = read_all(trace);
    const auto execs = program_execs_in(log, real);
    ASSERT_EQ(execs.size(), c.execs) << log.substr(0, 4000);
    EXPECT_EQ(log.find("execve(\"/proc/self/exe\""), std::string::npos);
    // The new image is started with the tunable and the caller's own setting to put back.
    if (c.execs == 2) {
      EXPECT_NE(execs[1].find("\"GLIBC_TUNABLES=glibc.malloc.hugetlb=1\""), std::string::npos) << execs[1];
      EXPECT_NE(execs[1].find("\"KARDELO_CALLER_GLIBC_TUNABLES=-\""), std::string::npos) << execs[1];
    }
  }
  // Without strace in between, the process is the program's own, named after its file.
  TempDir data;
  const Started s = start({program(), "--test-host=0"}, data.path());
  ASSERT_TRUE(s.spawned);
  EXPECT_EQ(s.url_lines, 1) << s.out;
  EXPECT_EQ(s.name, fs::path(program()).filename().string());
}

// Under valgrind the executable of the process is valgrind's tool, and through the loader it is
// the loader: the program must neither start that again nor need its own path.
TEST(Start, UnderValgrindAndThroughTheLoaderReachesTheAddressOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> prefix;
    std::chrono::seconds limit = NATIVE_START_LIMIT;
  };
  std::vector<Case> cases;
  const std::string loader = find_tool({"/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2"});
  ASSERT_FALSE(loader.empty());
  cases.push_back({"through the loader", {loader}});
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's shadow memory cannot live beside valgrind's.
  std::printf("# valgrind: not run in a sanitizer build\n");
#else
  const std::string valgrind = find_tool({"/usr/bin/valgrind", "/bin/valgrind"});
  ASSERT_FALSE(valgrind.empty()) << "valgrind is not installed";
  cases.push_back({"under valgrind --tool=none", {valgrind, "--tool=none", "-q"}, START_LIMIT});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    std::vector<std::string> argv = c.prefix;
    argv.push_back(program());
    argv.push_back("--test-host=0");
    const Started s = start(argv, data.path(), {}, c.limit);
    ASSERT_TRUE(s.spawned);
    EXPECT_EQ(s.url_lines, 1) << s.out;
    EXPECT_EQ(s.exit_code, 0);  // SIGTERM ends the test host with status 0
  }
}

TEST(Start, ProgramsItStartsGetTheOperatorsGlibcTunables) {
  TempDir dir;
  // The desktop's handler of https addresses is a script that writes down the GLIBC_TUNABLES
  // it was started with.
  const fs::path seen = dir.path() / "seen.txt";
  const fs::path script = dir.path() / "handler.sh";
  std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"${GLIBC_TUNABLES-(unset)}\" > '" << seen.string() << ".tmp'\nmv '"
                        << seen.string() << ".tmp' '" << seen.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  const fs::path data = dir.path() / "data";
  const fs::path config = dir.path() / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  std::ofstream(data / "applications" / "tunables-probe.desktop")
      << "[Desktop Entry]\nType=Application\nName=probe\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/https=tunables-probe.desktop\n";

  struct Case {
    const char* tunables;  // the operator's; null: unset
    const char* seen;
  };
  const Case cases[] = {
      {"glibc.malloc.arena_max=3", "glibc.malloc.arena_max=3"},
      {nullptr, "(unset)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tunables ? c.tunables : "(unset)");
    fs::remove(seen);
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + config.string(), "XDG_DATA_DIRS=" + data.string()};
    env.push_back(c.tunables ? std::string("GLIBC_TUNABLES=") + c.tunables : "GLIBC_TUNABLES");
    kardelo_test::TestHostProcess host(data, env);
    const auto opened = host.invoke("open_external_url", {{"url", "https://example.invalid/help"}});
    ASSERT_TRUE(opened.ok) << opened.raw;
    for (int i = 0; i < 200 && !fs::exists(seen); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(read_all(seen), c.seen);
  }
}

}  // namespace
