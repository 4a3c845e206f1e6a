// The projects store end to end through the real program's test host: create, list, rename,
// upload real JPEGs with a duplicate, view a photo, delete; and what lies on disk meanwhile.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kardelo_test/test_host_process.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;

// Reads the whole file in binary mode, so scrambled bytes come back unchanged. A file that can't
// be opened yields an empty string rather than an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real JPEG of a small drawn card, different per seed.
std::string make_jpeg(int seed) {
  // The seed moves the left edge of the filled box and changes its blue channel and the label:
  // seed 1 starts at x = 17 with blue 30, seed 2 at x = 24 with blue 60. Different seeds therefore
  // give different file bytes, which the duplicate check in the upload test depends on.
  cv::Mat img(120, 180, CV_8UC3, cv::Scalar(240, 240, 240));
  cv::rectangle(img, {10 + seed * 7, 10}, {100, 90}, cv::Scalar(30 * seed, 90, 200), cv::FILLED);
  cv::putText(img, "ID " + std::to_string(seed), {20, 110}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 2);
  std::vector<uchar> buf;
  cv::imencode(".jpg", img, buf);
  return std::string(buf.begin(), buf.end());
}

std::string unbase64(const std::string& text) {
  // Decoded data is never longer than its base64 text (4 characters give at most 3 bytes), so the
  // text length is a big enough buffer; `len` later trims it to the real size.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  // With no end pointer passed, sodium also fails when trailing characters are left undecoded.
  // Failure becomes an empty string, which then mismatches the expected photo.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return "";
  }
  out.resize(len);
  return out;
}

// XOR is its own inverse, so the same call scrambles and unscrambles. The key repeats every 32
// bytes (byte 33 uses `key[1]`), so `key` must hold at least 32 bytes.
std::string xor_key(const std::string& bytes, const std::string& key) {
  std::string out = bytes;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 32]);
  return out;
}

TEST(StoreEndToEnd, ProjectUploadViewAndDeleteThroughTheTestHost) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  // Declared before `program`, so it is destroyed after it and the directory object outlives the
  // process using it.
  TempDir tmp;
  const std::string key_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::string key;
  // Builds the raw bytes 0 to 31, the same key that `key_hex` spells in hex, so the test can
  // unscramble files independently of the program.
  for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
  TestHostProcess program(tmp.path() / "xdg", {"VXR_PROJECT_FILE_KEY=" + key_hex});
  // Each call answers the test host's JSON body {"ok":...,"value"/"error":...}.
  auto call = [&](const std::string& name, const Json& args) { return Json::parse(program.invoke(name, args).raw); };

  Json created = call("create_project", {{"name", "東京團"}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string id = created["value"]["id"];
  EXPECT_EQ(created["value"]["record_count"], 0);

  Json listed = call("list_projects", Json::object());
  ASSERT_TRUE(listed["ok"]);
  ASSERT_EQ(listed["value"].size(), 1u);
  EXPECT_EQ(listed["value"][0]["id"], id);
  EXPECT_EQ(listed["value"][0]["name"], "東京團");

  Json renamed = call("rename_project", {{"projectId", id}, {"name", "大阪團"}});
  // `ordered_json` keeps keys in the order received, so comparing the dumped text checks key order
  // as well as values.
  EXPECT_EQ(renamed.dump(), "{\"ok\":true,\"value\":true}");
  EXPECT_EQ(call("list_projects", Json::object())["value"][0]["name"], "大阪團");

  const fs::path photos = tmp.path() / "photos";
  fs::create_directories(photos);
  const std::string one = make_jpeg(1), two = make_jpeg(2);
  ASSERT_NE(one, two);
  // Each temporary stream closes at the end of its statement, so the photos are fully written
  // before the upload call reads them.
  std::ofstream(photos / "one.jpg", std::ios::binary) << one;
  std::ofstream(photos / "two.jpeg", std::ios::binary) << two;
  std::ofstream(photos / "copy-of-one.jpg", std::ios::binary) << one;
  Json uploaded =
      call("upload_files",
           {{"projectId", id},
            {"filePaths",
             {(photos / "one.jpg").string(), (photos / "two.jpeg").string(), (photos / "copy-of-one.jpg").string()}}});
  // The third path has the same bytes as the first under another name, so it counts as skipped,
  // not refused.
  EXPECT_EQ(uploaded.dump(), "{\"ok\":true,\"value\":{\"uploaded\":2,\"skipped\":1,\"refused\":[]}}");

  const fs::path folder = tmp.path() / "xdg" / "com.zelvor.desktop" / "projects" / id;
  const fs::path images = folder / "images";
  std::vector<std::string> stored;
  for (const auto& e : fs::directory_iterator(images)) {
    if (e.path().filename() != ".hashes") stored.push_back(e.path().filename().string());
  }
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& name : stored) {
    SCOPED_TRACE(name);
    Json view = call("get_image_data", {{"projectId", id}, {"filename", name}});
    ASSERT_TRUE(view["ok"]) << view.dump();
    const std::string url = view["value"];
    // The two originals have different extensions, so the stored extension tells which one to
    // expect: `jpg` means `one`, `jpeg` means `two`.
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
  // The images folder's own files are not photos: the page cannot read them through the view.
  Json hash_list = call("get_image_data", {{"projectId", id}, {"filename", ".hashes"}});
  EXPECT_EQ(hash_list.dump(), "{\"ok\":false,\"error\":\"Invalid path\"}");

  // data.csv and meta.txt are scrambled; .hashes is plain; every file is private.
  const std::string meta = xor_key(slurp(folder / "meta.txt"), key);
  EXPECT_EQ(meta.rfind("大阪團\n", 0), 0u);
  EXPECT_EQ(slurp(folder / "meta.txt").find("大阪團"), std::string::npos);
  const std::string csv = xor_key(slurp(folder / "data.csv"), key);
  EXPECT_EQ(csv.rfind("row_id,chinese_name,", 0), 0u);
  EXPECT_EQ(slurp(folder / "data.csv").find("row_id"), std::string::npos);
  const std::string hashes = slurp(images / ".hashes");
  // Two lines of 64 hex digits plus a newline: the skipped duplicate added no entry.
  EXPECT_EQ(hashes.size(), 2u * 65u);
  EXPECT_EQ(hashes.find_first_not_of("0123456789abcdef\n"), std::string::npos);
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    SCOPED_TRACE(e.path().string());
    // The mask drops any bits beyond the ordinary permission ones, leaving exactly owner read and
    // write (0600) to match.
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }

  Json deleted = call("delete_project", {{"projectId", id}});
  EXPECT_EQ(deleted.dump(), "{\"ok\":true,\"value\":true}");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(call("list_projects", Json::object())["value"].dump(), "[]");
}

TEST(StoreEndToEnd, MalformedKeySettingStopsStartUp) {
  if (!std::getenv("KARDELO_BIN")) GTEST_SKIP() << "KARDELO_BIN not set";
  TempDir tmp;
  // Start-up refuses the setting: the program ends without serving anything.
  EXPECT_THROW(TestHostProcess(tmp.path() / "xdg", {"VXR_PROJECT_FILE_KEY=not-a-key"}), std::runtime_error);
  // The refusal must come before any store folder is created, so a bad key leaves no projects
  // directory behind.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "xdg" / "com.zelvor.desktop" / "projects"));
}

}  // namespace
