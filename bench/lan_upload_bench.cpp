// Upload throughput of the LAN server over loopback: 1, 10 and 50 concurrent clients (curl
// processes, so the figures of this process are the server's own) each sending its photos one
// request at a time into one project. Prints photos per second, megabytes per second received,
// and how far the peak resident memory rose while they uploaded. Two hostile clients besides: one
// chunked request of 40 photos of 24 MB, far past the 64 MiB body limit, sent first so nothing
// freed earlier is reused (the answer, and how far the peak resident memory rose); and 20
// clients that send their request head a byte at a time beside 200 idle connections, each from
// its own loopback address (how long a new client waits for its answer, and when the others were
// closed). Then two attacks, each measured by a client from another address: 8 uploads from 8
// addresses that declare 10 MB and send a byte every 5 s (how long a request for the project
// list and a small upload waited, and when the slow ones were closed), and a flood of 8
// addresses with 64 connections each that send nothing and open each connection again as soon
// as it is closed (40 requests: how many were answered within 1 s, the median and the 95th
// percentile of the wait). Malloc is set up as the program sets it (tune_malloc_for_photos).
//
// Sizes: KARDELO_BENCH_PHOTOS (photos per client, default 20) and KARDELO_BENCH_PHOTO_MB
// (megabytes per photo, default 3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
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

#include "common/heap.h"
#include "kardelo_test/machine.h"
#include "kardelo_test/net.h"
#include "kardelo_test/temp_dir.h"
#include "lan_server/server.h"
#include "lib/app_handle.h"
#include "processing/upload.h"
#include "project/project_folders.h"
#include "project/random_source.h"

namespace fs = std::filesystem;
using namespace zelvor_app;
using kardelo_test::connect_from;
using kardelo_test::free_port;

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

// True once the server closed `fd` (end of stream or reset), waiting at most `ms`.
bool closed_by_server(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char buf[4096];
  return ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0;
}

// True once the server ended `fd`, answered or not (its answer is read and dropped), waiting at
// most `ms`.
bool ended_by_server(int fd, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
  }
}

std::size_t stored_photos(const fs::path& images) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(images, ec)) n += e.path().filename() != ".hashes";
  return n;
}

// One chunked request of 40 photos of 24 MB through curl: the answer, the photos stored and how
// far the peak resident memory rose.
void chunked_past_the_limit(AppHandle& app, const fs::path& root, std::uint16_t port, const std::string& token) {
  auto project = vxr_core::project::create_project_folder(app.state()->projects_dir, "hostile",
                                                          vxr_core::project::system_clock_source(),
                                                          vxr_core::project::system_random());
  if (!project.ok()) return;
  const fs::path file = root / "big.jpg";
  {
    std::string bytes(24u * 1024 * 1024, '\0');
    std::mt19937_64 rng(40);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t r = rng();
      std::memcpy(&bytes[i], &r, 8);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string cmd =
      "curl -sS -o " + (root / "answer.txt").string() + " -w '%{http_code}' -H 'Transfer-Encoding: chunked'";
  for (int i = 0; i < 40; ++i) cmd += " -F files=@" + file.string();
  cmd += " 'http://127.0.0.1:" + std::to_string(port) + "/api/projects/" + project->id + "/upload?t=" + token + "'";
  reset_peak_rss();
  const long base_kb = status_kb("VmRSS:");
  const auto t0 = std::chrono::steady_clock::now();
  std::string code;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, p)) code += buf;
    ::pclose(p);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long peak_kb = status_kb("VmHWM:");
  std::ifstream in(root / "answer.txt");
  const std::string answer((std::istreambuf_iterator<char>(in)), {});
  std::printf("chunked 40 x 24 MB upload: status %s in %.1f s, \"%s\", %zu photos stored, peak RSS +%.1f MiB\n",
              code.c_str(), seconds, answer.c_str(), stored_photos(app.state()->projects_dir / project->id / "images"),
              (peak_kb - base_kb) / 1024.0);
  std::error_code ec;
  fs::remove(file, ec);
  fs::remove_all(app.state()->projects_dir / project->id, ec);
}

// 20 clients that send their head a byte every 200 ms and 200 idle connections, each from its
// own loopback address: how long a new client waits for its answer, and when the others closed.
void slow_and_idle_clients(std::uint16_t port, const std::string& token) {
  constexpr int SLOW = 20;
  constexpr int IDLE = 200;
  const std::string head = "GET /api/projects?t=" + token + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  std::vector<int> slow, idle;
  for (int i = 0; i < SLOW; ++i) slow.push_back(connect_from("127.0.0." + std::to_string(2 + i), port));
  for (int i = 0; i < IDLE; ++i) idle.push_back(connect_from("127.0.0." + std::to_string(2 + SLOW + i), port));
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> sending{true};
  std::thread trickle([&] {
    for (std::size_t at = 0; sending.load(); at = (at + 1) % (head.size() - 4)) {
      for (int fd : slow) (void)::send(fd, head.data() + at, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto asked = std::chrono::steady_clock::now();
  const int fd = connect_from("127.0.0.250", port);
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  const bool answered = ::poll(&p, 1, 120000) > 0;
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  char buf[256] = {};
  const ssize_t n = answered ? ::recv(fd, buf, sizeof buf - 1, 0) : 0;
  ::close(fd);
  int slow_closed = 0;
  int idle_closed = 0;
  for (int s : slow) slow_closed += closed_by_server(s, 15000);
  const double slow_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sending = false;
  trickle.join();
  for (int s : idle) idle_closed += closed_by_server(s, 15000);
  const double idle_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf(
      "new client beside %d slow and %d idle connections: answered %s in %.3f s; %d slow closed within "
      "%.1f s, %d idle within %.1f s\n",
      SLOW, IDLE, n > 12 ? std::string(buf, 12).c_str() : "(nothing)", waited, slow_closed, slow_seconds, idle_closed,
      idle_seconds);
  for (int s : slow) ::close(s);
  for (int s : idle) ::close(s);
}

// Sends `request` on a new connection from `source` and waits at most `limit_ms` for the first
// bytes of the answer: the seconds it took, or a negative figure when the connection was closed
// unanswered (-1) or nothing came in time (-2).
double timed_request(const std::string& source, std::uint16_t port, const std::string& request, int limit_ms,
                     std::string* status_line = nullptr) {
  const auto asked = std::chrono::steady_clock::now();
  const int fd = connect_from(source, port);
  if (fd < 0) return -1;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  const bool ready = ::poll(&p, 1, limit_ms) > 0;
  char buf[256] = {};
  const ssize_t n = ready ? ::recv(fd, buf, sizeof buf - 1, 0) : 0;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  ::close(fd);
  if (!ready) return -2;
  if (n <= 0) return -1;
  if (status_line) *status_line = std::string(buf, std::min<std::size_t>(12, static_cast<std::size_t>(n)));
  return seconds;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

// 8 addresses × 64 connections that send nothing, each opened again as soon as it is closed; a
// client from a ninth address asks for the project list 40 times, one request at a time.
void connection_flood(std::uint16_t port, const std::string& token) {
  constexpr int ASKS = 40;
  std::vector<std::string> sources;
  for (int i = 1; i <= 8; ++i) sources.push_back("127.0.1." + std::to_string(i));
  kardelo_test::ConnectionFlood flood(sources, 64, port);
  if (!flood.wait_until_open()) {
    std::printf("connection flood: the flood did not start\n");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the server holds the flood
  const std::string head = "GET /api/projects?t=" + token + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  std::vector<double> waits;
  int within_second = 0;
  int refused = 0;
  int unanswered = 0;
  for (int i = 0; i < ASKS; ++i) {
    const double s = timed_request("127.0.2.1", port, head, 2000);
    if (s == -1) {
      ++refused;
    } else if (s < 0) {
      ++unanswered;
    } else {
      waits.push_back(s);
      within_second += s <= 1.0;
    }
  }
  std::printf(
      "new client beside a flood of 8 addresses x 64 connections: %d of %d answered within 1 s, median %.3f s, "
      "95th percentile %.3f s of the answered; %d closed unanswered, %d without an answer in 2 s\n",
      within_second, ASKS, percentile(waits, 0.5), percentile(waits, 0.95), refused, unanswered);
}

// 8 uploads from 8 addresses that declare 10 MB and send a byte every 5 s; meanwhile a client
// from another address asks for the project list and sends a small upload.
void slow_uploads(AppHandle& app, std::uint16_t port, const std::string& token) {
  constexpr int SLOW = 8;
  auto project = vxr_core::project::create_project_folder(
      app.state()->projects_dir, "slow", vxr_core::project::system_clock_source(), vxr_core::project::system_random());
  if (!project.ok()) return;
  const std::string path = "/api/projects/" + project->id + "/upload?t=" + token;
  const std::string boundary = "benchBoundary";
  const std::string part =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"p.jpg\"\r\n\r\n";
  auto upload_head = [&](std::size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: phone\r\nContent-Type: multipart/form-data; boundary=" + boundary +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // The server has let go of the connections of the clients before.
  const std::string list = "GET /api/projects?t=" + token + " HTTP/1.1\r\nHost: phone\r\n\r\n";
  for (int i = 0; i < 100 && timed_request("127.0.3.100", port, list, 1000) < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<int> slow;
  for (int i = 0; i < SLOW; ++i) {
    slow.push_back(connect_from("127.0.3." + std::to_string(1 + i), port));
    const std::string opening = upload_head(10'000'000) + part;
    (void)::send(slow.back(), opening.data(), opening.size(), MSG_NOSIGNAL);
  }
  std::atomic<bool> sending{true};
  std::thread trickle([&] {
    while (sending.load()) {
      for (int fd : slow) (void)::send(fd, "x", 1, MSG_NOSIGNAL);
      for (int i = 0; i < 50 && sending.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // every slow upload is being read
  std::string listed_status;
  const double listed = timed_request("127.0.3.100", port, list, 30000, &listed_status);
  const std::string photo(1000, 'p');
  const std::string body = part + photo + "\r\n--" + boundary + "--\r\n";
  std::string uploaded_status;
  const double uploaded = timed_request("127.0.3.101", port, upload_head(body.size()) + body, 30000, &uploaded_status);
  int closed = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int fd : slow) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    closed += ended_by_server(fd, static_cast<int>(std::max<long>(0, left.count())));
  }
  const double closed_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  sending = false;
  trickle.join();
  for (int fd : slow) ::close(fd);
  auto figure = [](double s, const std::string& status) {
    char text[96];
    if (s == -1) return std::string("closed unanswered");
    if (s < 0) return std::string("no answer in 30 s");
    std::snprintf(text, sizeof text, "%s in %.3f s", status.c_str(), s);
    return std::string(text);
  };
  std::printf(
      "new client beside 8 uploads that send a byte every 5 s: project list %s, small upload %s; %d of %d slow "
      "uploads closed within %.1f s\n",
      figure(listed, listed_status).c_str(), figure(uploaded, uploaded_status).c_str(), closed, SLOW, closed_after);
  std::error_code ec;
  fs::remove_all(app.state()->projects_dir / project->id, ec);
}

}  // namespace

int main() {
  vxr_core::tune_malloc_for_photos();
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

  // First, while nothing freed earlier can be reused: the most this request can cost.
  chunked_past_the_limit(app, root, port, token);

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
  slow_and_idle_clients(port, token);
  slow_uploads(app, port, token);
  connection_flood(port, token);
  (void)restart_lan_server(app, *app.state(), 0, false);
  wait_for_stopped_lan_servers();
  return 0;
}
