// The data folder's safety through the real program's test host: a FIFO among the uploaded paths
// is answered at once and the command thread keeps answering; a second program on the same data
// folder is refused; a start with another project-file key is refused and leaves every file as it
// was; a recognition run leaves no ONNX Runtime files outside the data folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kardelo_test/test_host_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;

const std::string KEY_A = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string KEY_B = "1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100";

std::string drawn_jpeg(int seed) {
  cv::Mat img(160, 240, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::putText(img, "ID " + std::to_string(seed), {20, 90}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(0, 0, 0), 2);
  std::vector<uchar> buf;
  cv::imencode(".jpg", img, buf);
  return std::string(buf.begin(), buf.end());
}

// The SHA-256 of every file under `dir` (and the folders, with an empty digest).
std::map<std::string, std::string> checksums(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out[rel] = std::string(reinterpret_cast<char*>(digest), sizeof digest);
  }
  return out;
}

struct Ended {
  int status = -1;  // the exit status, or -1 when the program did not end by itself
  std::string stderr_text;
};

// Runs `$KARDELO_BIN --test-host` on `xdg` with `env` added, expecting it to refuse to start:
// waits up to two minutes for it to end and answers its exit status and standard error. A
// program that starts serving instead is stopped and answered with status -1.
Ended run_expecting_refusal(const fs::path& xdg, const std::vector<std::string>& env) {
  const char* bin = std::getenv("KARDELO_BIN");
  int err_pipe[2], out_pipe[2];
  if (::pipe(err_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("VXR_PROJECT_FILE_KEY=", 0) == 0) continue;
    env_store.push_back(entry);
  }
  env_store.push_back("XDG_DATA_HOME=" + xdg.string());
  for (const auto& e : env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = bin, arg1 = "--test-host";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, bin, &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  ::close(out_pipe[1]);
  Ended ended;
  std::string out_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  bool err_open = true, out_open = true;
  while ((err_open || out_open) && std::chrono::steady_clock::now() < deadline &&
         out_text.find("KARDELO_TEST_HOST_URL=") == std::string::npos) {
    pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? err_open : out_open) = false;
      } else {
        (i == 0 ? ended.stderr_text : out_text).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  const bool served = out_text.find("KARDELO_TEST_HOST_URL=") != std::string::npos;
  if (served || err_open || out_open) ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err_pipe[0]);
  ::close(out_pipe[0]);
  if (!served && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  return ended;
}

// A project with one uploaded photo, made by a program under `key`, which then ends.
std::string make_project(const fs::path& xdg, const fs::path& photos, const std::string& key) {
  TestHostProcess program(xdg, {"VXR_PROJECT_FILE_KEY=" + key});
  auto created = program.invoke("create_project", {{"name", "東京團"}});
  EXPECT_TRUE(created.ok) << created.raw;
  const std::string id = created.value["id"];
  fs::create_directories(photos);
  std::ofstream(photos / "one.jpg", std::ios::binary) << drawn_jpeg(1);
  auto up = program.invoke("upload_files", {{"projectId", id}, {"filePaths", {(photos / "one.jpg").string()}}});
  EXPECT_EQ(up.raw, "{\"ok\":true,\"value\":{\"uploaded\":1,\"skipped\":0,\"refused\":[]}}");
  EXPECT_TRUE(program.invoke("rename_project", {{"projectId", id}, {"name", "大阪團"}}).ok);
  return id;
}

TEST(DataFolderEndToEnd, AFifoUploadIsAnsweredAndCommandsKeepAnswering) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  TestHostProcess program(tmp.path() / "xdg");
  auto created = program.invoke("create_project", {{"name", "團"}});
  ASSERT_TRUE(created.ok) << created.raw;
  const std::string id = created.value["id"];
  const fs::path fifo = tmp.path() / "x.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Before, the command thread waited for a writer of the FIFO for good; the client gives up
  // after its own read timeout, far above the answer's time.
  const auto start = std::chrono::steady_clock::now();
  auto up = program.invoke("upload_files", {{"projectId", id}, {"filePaths", {fifo.string()}}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("FIFO upload answered in %.3f s\n", seconds);
  EXPECT_FALSE(up.ok);
  EXPECT_EQ(up.value, "無法匯入 " + fifo.string() + "：不是一般檔案");
  auto auth = program.invoke("auth_status");
  EXPECT_TRUE(auth.ok) << auth.raw;
  auto listed = program.invoke("list_projects");
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value[0]["record_count"], 0);
}

TEST(DataFolderEndToEnd, ASecondProgramOnTheSameDataFolderIsRefused) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  TestHostProcess first(tmp.path() / "xdg");
  ASSERT_TRUE(first.invoke("create_project", {{"name", "團"}}).ok);
  const Ended second = run_expecting_refusal(tmp.path() / "xdg", {});
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.status, -1) << "the second program started serving";
  EXPECT_NE(second.stderr_text.find("Kardelo 已經在使用資料夾 " + (tmp.path() / "xdg" / "com.zelvor.desktop").string()),
            std::string::npos)
      << second.stderr_text;
  // The first program goes on serving; another data folder is free.
  EXPECT_TRUE(first.invoke("auth_status").ok);
  TestHostProcess elsewhere(tmp.path() / "other");
  EXPECT_TRUE(elsewhere.invoke("auth_status").ok);
}

TEST(DataFolderEndToEnd, AStartWithAnotherKeyIsRefusedAndChangesNothing) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  const fs::path xdg = tmp.path() / "xdg";
  const std::string id = make_project(xdg, tmp.path() / "photos", KEY_A);
  const auto before = checksums(xdg);
  ASSERT_TRUE(before.count("com.zelvor.desktop/project_key_check"));

  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {"another key", {"VXR_PROJECT_FILE_KEY=" + KEY_B}, "VXR_PROJECT_FILE_KEY 的值"},
      {"no key setting (the built-in key)", {}, "VXR_PROJECT_FILE_KEY 未設定"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Ended ended = run_expecting_refusal(xdg, c.env);
    EXPECT_NE(ended.status, 0);
    EXPECT_NE(ended.status, -1) << "the program started serving";
    EXPECT_NE(ended.stderr_text.find(c.says), std::string::npos) << ended.stderr_text;
    EXPECT_EQ(checksums(xdg), before);
  }

  // The same folder from before the check value existed: its table decides, with the same
  // result and again nothing changed.
  fs::remove(xdg / "com.zelvor.desktop" / "project_key_check");
  const auto legacy = checksums(xdg);
  const Ended ended = run_expecting_refusal(xdg, {"VXR_PROJECT_FILE_KEY=" + KEY_B});
  EXPECT_NE(ended.status, 0);
  EXPECT_NE(ended.status, -1);
  EXPECT_EQ(checksums(xdg), legacy);

  // The right key opens everything as it was.
  TestHostProcess again(xdg, {"VXR_PROJECT_FILE_KEY=" + KEY_A});
  auto listed = again.invoke("list_projects");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["id"], id);
  EXPECT_EQ(listed.value[0]["name"], "大阪團");
  EXPECT_TRUE(fs::exists(xdg / "com.zelvor.desktop" / "project_key_check"));
}

// ONNX Runtime's telemetry would write a debug log into /tmp and a cache under the user's cache
// folder; the program switches it off for itself (here it does not inherit the switch).
TEST(DataFolderEndToEnd, ARecognitionRunWritesNothingOutsideTheDataFolder) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  // A desktop session has a runtime folder; without one GLib's D-Bus connection (the run's
  // notification) falls back to creating the cache folder, which is not what this test is about.
  const fs::path runtime = tmp.path() / "runtime";
  fs::create_directories(runtime);
  // A debug log of an earlier process that had the program's process id is not the program's.
  const auto before_start = fs::file_time_type::clock::now();
  TestHostProcess program(tmp.path() / "xdg", {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                               "XDG_CACHE_HOME", "ORT_DISABLE_TELEMETRY"});
  auto created = program.invoke("create_project", {{"name", "團"}});
  ASSERT_TRUE(created.ok) << created.raw;
  const std::string id = created.value["id"];
  std::ofstream(tmp.path() / "one.jpg", std::ios::binary) << drawn_jpeg(3);
  ASSERT_TRUE(
      program.invoke("upload_files", {{"projectId", id}, {"filePaths", {(tmp.path() / "one.jpg").string()}}}).ok);
  auto started = program.invoke("start_processing", {{"projectId", id}});
  ASSERT_TRUE(started.ok) << started.raw;
  std::string status;
  for (int i = 0; i < 1200 && status != "done"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = program.invoke("get_status", {{"projectId", id}}).value.value("status", "");
  }
  ASSERT_EQ(status, "done");
  const fs::path debug_log = "/tmp/mat-debug-" + std::to_string(program.pid()) + ".log";
  EXPECT_FALSE(fs::exists(debug_log) && fs::last_write_time(debug_log) >= before_start);
  std::string written;
  if (fs::exists(home / ".cache"))
    for (const auto& entry : fs::recursive_directory_iterator(home / ".cache")) written += entry.path().string() + "\n";
  EXPECT_FALSE(fs::exists(home / ".cache")) << written;
}

}  // namespace
