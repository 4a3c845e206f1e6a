// Upload throughput of the LAN server over loopback: 1, 10 and 50 concurrent clients (curl
// processes, so the figures of this process are the server's own) each sending its photos one
// request at a time into one project. Prints photos per second, megabytes per second received,
// and how far the peak resident memory rose while they uploaded.
//
// Sizes: KARDELO_BENCH_PHOTOS (photos per client, default 20) and KARDELO_BENCH_PHOTO_MB
// (megabytes per photo, default 3).
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kardelo_test/machine.h"
#include "kardelo_test/temp_dir.h"
#include "lan_server/server.h"
#include "lib/app_handle.h"
#include "processing/upload.h"
#include "project/project_folders.h"
#include "project/random_source.h"

namespace fs = std::filesystem;
using namespace zelvor_app;

extern char** environ;

namespace {

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  }
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

int main() {
  const int photos = env_int("KARDELO_BENCH_PHOTOS", 20);
  const std::size_t photo_bytes = static_cast<std::size_t>(env_int("KARDELO_BENCH_PHOTO_MB", 3)) * 1024 * 1024;
  utsname u{};
  ::uname(&u);
  std::printf("machine: %s, %u logical processors, %s %s\n", kardelo_test::cpu_model().c_str(),
              std::thread::hardware_concurrency(), u.sysname, u.release);
  std::printf("photos: %d per client, %.1f MB each, one photo per request, loopback\n", photos,
              static_cast<double>(photo_bytes) / 1e6);

  const kardelo_test::TempDir tmp("kardelo-lan-bench");  // removed on every way out
  const fs::path& root = tmp.path();
  AppHandle app{DesktopServices{}};
  {
    auto state = std::make_unique<AppState>();
    state->projects_dir = root / "projects";
    state->config_path = root / "vlm_config.json";
    state->data_dir = root;
    fs::create_directories(state->projects_dir);
    app.manage(std::move(state));
  }
  // Recognition is not measured here: a start only marks the project as running.
  processing::set_start_processing_hook([](AppHandle& a, const std::string& id) -> vxr_core::Result<std::uint64_t> {
    (*a.state()->jobs.lock())[id] = JobStatus{"processing", 1, 0, 0, 0, 0};
    return std::uint64_t{1};
  });
  set_lan_bind_address("127.0.0.1");
  const std::uint16_t port = free_port();
  if (auto started = restart_lan_server(app, *app.state(), port, true); !started.ok()) {
    std::fprintf(stderr, "%s\n", started.message().c_str());
    return 1;
  }
  const std::string token = app.state()->lan_server.lock()->value().token;

  std::printf("%8s %10s %10s %10s %14s\n", "clients", "photos", "photos/s", "MB/s", "peak RSS +MB");
  for (int clients : {1, 10, 50}) {
    auto project = vxr_core::project::create_project_folder(app.state()->projects_dir, "bench",
                                                            vxr_core::project::system_clock_source(),
                                                            vxr_core::project::system_random());
    if (!project.ok()) return 1;
    const fs::path files = root / ("files-" + std::to_string(clients));
    fs::create_directories(files);
    std::mt19937_64 rng(static_cast<std::uint64_t>(clients));
    std::string bytes(photo_bytes, '\0');
    std::vector<std::vector<std::string>> commands(static_cast<std::size_t>(clients));
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/api/projects/" + project->id + "/upload?t=" + token;
    for (int c = 0; c < clients; ++c) {
      auto& cmd = commands[static_cast<std::size_t>(c)];
      cmd = {"curl", "-sS", "--fail"};
      for (int p = 0; p < photos; ++p) {
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
          const std::uint64_t r = rng();
          std::memcpy(&bytes[i], &r, 8);
        }
        const fs::path file = files / ("c" + std::to_string(c) + "p" + std::to_string(p) + ".jpg");
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (p > 0) cmd.push_back("--next");
        cmd.insert(cmd.end(), {"-sS", "--fail", "-o", "/dev/null", "-F", "files=@" + file.string(), url});
      }
    }
    reset_peak_rss();
    const long base_kb = status_kb("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto& cmd : commands) pids.push_back(spawn(cmd));
    int failed = 0;
    for (pid_t pid : pids) {
      int st = 0;
      if (pid < 0 || ::waitpid(pid, &st, 0) < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) ++failed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const long peak_kb = status_kb("VmHWM:");
    std::size_t stored = 0;
    for (const auto& e : fs::directory_iterator(app.state()->projects_dir / project->id / "images")) {
      stored += e.path().filename() != ".hashes";
    }
    const double total_photos = static_cast<double>(clients) * photos;
    std::printf("%8d %10zu %10.1f %10.1f %14.1f%s\n", clients, stored, total_photos / seconds,
                total_photos * static_cast<double>(photo_bytes) / 1e6 / seconds, (peak_kb - base_kb) / 1024.0,
                failed || stored != static_cast<std::size_t>(total_photos) ? "  (some uploads failed)" : "");
    std::error_code ec;
    fs::remove_all(files, ec);
    fs::remove_all(app.state()->projects_dir / project->id, ec);
  }
  (void)restart_lan_server(app, *app.state(), 0, false);
  wait_for_stopped_lan_servers();
  return 0;
}
