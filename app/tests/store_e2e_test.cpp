// The projects store end to end through the real program's test host: create, list, rename,
// upload real JPEGs with a duplicate, view a photo, delete; and what lies on disk meanwhile.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The real program started with --test-host in a private data folder; stopped on destruction.
class Program {
 public:
  Program(const fs::path& xdg, const std::string& key_setting) {
    const char* bin = std::getenv("KARDELO_BIN");
    if (!bin) return;
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("XDG_DATA_HOME=", 0) == 0 || kv.rfind("VXR_PROJECT_FILE_KEY=", 0) == 0) continue;
      env_store.push_back(kv);
    }
    env_store.push_back("XDG_DATA_HOME=" + xdg.string());
    if (!key_setting.empty()) env_store.push_back("VXR_PROJECT_FILE_KEY=" + key_setting);
    std::vector<char*> envp;
    for (auto& s : env_store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = bin, arg1 = "--test-host";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, bin, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = ::fdopen(out[0], "r");
    err_fd_ = err[0];
    char line[512];
    while (out_ && std::fgets(line, sizeof line, out_)) {
      std::string l = line;
      const std::string prefix = "KARDELO_TEST_HOST_URL=http://127.0.0.1:";
      if (l.rfind(prefix, 0) == 0) {
        auto rest = l.substr(prefix.size());
        port_ = std::stoi(rest.substr(0, rest.find('/')));
        token_ = rest.substr(rest.find("token=") + 6);
        while (!token_.empty() && (token_.back() == '\n' || token_.back() == '\r')) token_.pop_back();
        break;
      }
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_) std::fclose(out_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  bool ready() const { return port_ > 0; }

  // Waits for the program to end and answers its exit code and standard error.
  std::pair<int, std::string> finish() {
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_fd_, buf, sizeof buf)) > 0) err.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
  }

  Json call(const std::string& name, const Json& args) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    httplib::Headers headers = {{"X-Kardelo-Token", token_}};
    auto res = client.Post(("/ipc/" + name).c_str(), headers, args.dump(), "application/json");
    if (!res) return Json{{"ok", false}, {"error", "no HTTP answer"}};
    return Json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int err_fd_ = -1;
  int port_ = 0;
  std::string token_;
};

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kardelo-e2e-XXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A real JPEG of a small drawn card, different per seed.
std::string make_jpeg(int seed) {
  cv::Mat img(120, 180, CV_8UC3, cv::Scalar(240, 240, 240));
  cv::rectangle(img, {10 + seed * 7, 10}, {100, 90}, cv::Scalar(30 * seed, 90, 200), cv::FILLED);
  cv::putText(img, "ID " + std::to_string(seed), {20, 110}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 2);
  std::vector<uchar> buf;
  cv::imencode(".jpg", img, buf);
  return std::string(buf.begin(), buf.end());
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "";
  }
  out.resize(len);
  return out;
}

std::string xor_key(const std::string& bytes, const std::string& key) {
  std::string out = bytes;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 32]);
  return out;
}

TEST(StoreEndToEnd, ProjectUploadViewAndDeleteThroughTheTestHost) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string key;
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
  Program program(tmp.path() / "xdg", key_hex);
  ASSERT_TRUE(program.ready());

  Json created = program.call("create_project", {{"name", "東京團"}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string id = created["value"]["id"];
  EXPECT_EQ(created["value"]["record_count"], 0);

  Json listed = program.call("list_projects", Json::object());
  ASSERT_TRUE(listed["ok"]);
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0]["id"], id);
  EXPECT_EQ(listed["value"][0]["name"], "東京團");

  Json renamed = program.call("rename_project", {{"projectId", id}, {"name", "大阪團"}});
  EXPECT_EQ(renamed.dump(), "{\"ok\":true,\"value\":true}");
  EXPECT_EQ(program.call("list_projects", Json::object())["value"][0]["name"], "大阪團");

  const fs::path photos = tmp.path() / "photos";
  fs::create_directories(photos);
  const std::string one = make_jpeg(1), two = make_jpeg(2);
  ASSERT_NE(one, two);
  std::ofstream(photos / "one.jpg", std::ios::binary) << one;
  std::ofstream(photos / "two.jpeg", std::ios::binary) << two;
  std::ofstream(photos / "copy-of-one.jpg", std::ios::binary) << one;
  Json uploaded = program.call(
      "upload_files", {{"projectId", id},
                       {"filePaths", {(photos / "one.jpg").string(), (photos / "two.jpeg").string(),
                                      (photos / "copy-of-one.jpg").string()}}});
  EXPECT_EQ(uploaded.dump(), "{\"ok\":true,\"value\":{\"uploaded\":2,\"skipped\":1}}");

  const fs::path folder = tmp.path() / "xdg" / "com.zelvor.desktop" / "projects" / id;
  const fs::path images = folder / "images";
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(images)) {
    if (e.path().filename() != ".hashes") stored.push_back(e.path().filename().string());
  }
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& name : stored) {
    SCOPED_TRACE(name);
    Json view = program.call("get_image_data", {{"projectId", id}, {"filename", name}});
    ASSERT_TRUE(view["ok"]) << view.dump();
    const std::string url = view["value"];
    const std::string ext = name.substr(name.find('.') + 1);
    const std::string prefix = "data:image/" + ext + ";base64,";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url.substr(0, 40);
    const std::string bytes = unbase64(url.substr(prefix.size()));
    EXPECT_TRUE(bytes == (ext == "jpg" ? one : two));
    // On disk the photo is scrambled with the configured key.
    const std::string raw = slurp(images / name);
    EXPECT_NE(raw, bytes);
    EXPECT_EQ(xor_key(raw, key), bytes);
  }

  // data.csv and meta.txt are scrambled; .hashes is plain; every file is private.
  const std::string meta = xor_key(slurp(folder / "meta.txt"), key);
  EXPECT_EQ(meta.rfind("大阪團\n", 0), 0u);
  EXPECT_EQ(slurp(folder / "meta.txt").find("大阪團"), std::string::npos);
  const std::string csv = xor_key(slurp(folder / "data.csv"), key);
  EXPECT_EQ(csv.rfind("row_id,chinese_name,", 0), 0u);
  EXPECT_EQ(slurp(folder / "data.csv").find("row_id"), std::string::npos);
  const std::string hashes = slurp(images / ".hashes");
  EXPECT_EQ(hashes.size(), 2u * 65u);
  EXPECT_EQ(hashes.find_first_not_of("0123456789abcdef\n"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  Json deleted = program.call("delete_project", {{"projectId", id}});
  EXPECT_EQ(deleted.dump(), "{\"ok\":true,\"value\":true}");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(program.call("list_projects", Json::object())["value"].dump(), "[]");
}

TEST(StoreEndToEnd, MalformedKeySettingStopsStartUp) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  Program program(tmp.path() / "xdg", "not-a-key");
  EXPECT_FALSE(program.ready());
  auto [code, err] = program.finish();
  EXPECT_NE(code, 0);
  EXPECT_NE(err.find("invalid VXR_PROJECT_FILE_KEY"), std::string::npos) << err;
}

}  // namespace
