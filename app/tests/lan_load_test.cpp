// Fifty phones at once: concurrent uploads into one project over the real server on 127.0.0.1,
// with the status route polled throughout.
#include <httplib.h>

#include <set>
#include <thread>

#include "common/sha256.h"
#include "project/photo_import.h"
#include "support/lan_fixture.h"

namespace {

using namespace lan_test;

// Two requests of ten photos per client make 100 uploads in all. The request loop below never
// clamps its inner range, so PHOTOS_PER_CLIENT has to stay a multiple of PHOTOS_PER_REQUEST; with
// 25 and 10 a client would send 30 photos and the totals below would be wrong.
constexpr int CLIENTS = 50;
constexpr int PHOTOS_PER_CLIENT = 20;
constexpr int PHOTOS_PER_REQUEST = 10;

// The leading text is what makes the bytes unique. The padding letter repeats: client 1 photo 2
// and client 2 photo 1 are both filled with 'd'. Two equal photos would be skipped as duplicates
// and break the count.
std::string photo_bytes(int client, int photo) {
  std::string bytes = "client " + std::to_string(client) + " photo " + std::to_string(photo) + " ";
  bytes.resize(2048, static_cast<char>('a' + (client + photo) % 26));
  return bytes;
}

class LanLoad : public LanServerBench {};

TEST_F(LanLoad, FiftyClientsStoreEveryPhotoOnce) {
  ASSERT_TRUE(start().ok());
  const std::string id = create_project("團");
  const std::string t = token();
  const std::string shared_photo(4096, 's');  // every client also sends this one

  std::atomic<bool> uploading{true};
  std::atomic<int> status_answers{0}, status_failures{0};
  std::thread poller([&] {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(60, 0);
    while (uploading.load()) {
      auto res = cli.Get(("/api/projects/" + id + "/status?t=" + t).c_str());
      if (res && res->status == 200)
        ++status_answers;
      else
        ++status_failures;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::atomic<std::uint64_t> uploaded{0}, skipped{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port_);
      cli.set_read_timeout(120, 0);
      cli.set_write_timeout(120, 0);
      for (int first = 0; first < PHOTOS_PER_CLIENT; first += PHOTOS_PER_REQUEST) {
        httplib::MultipartFormDataItems items;
        for (int p = first; p < first + PHOTOS_PER_REQUEST; ++p) {
          items.push_back({"files", photo_bytes(c, p), "p" + std::to_string(p) + ".jpg", "image/jpeg"});
        }
        // Sent with a client's first request only, so 50 copies arrive: one is to be stored and 49
        // skipped.
        if (first == 0) items.push_back({"files", shared_photo, "shared.jpg", "image/jpeg"});
        auto res = cli.Post(("/api/projects/" + id + "/upload?t=" + t).c_str(), items);
        if (!res || res->status != 200) {
          ++failures;
          // A failed request adds nothing to the two sums, so it shows both here and in the
          // totals.
          continue;
        }
        auto j = nlohmann::json::parse(res->body);
        uploaded += j["uploaded"].get<std::uint64_t>();
        skipped += j["skipped"].get<std::uint64_t>();
      }
    });
  }
  // The clients are joined before the flag drops, which keeps the poller asking for as long as
  // uploads run.
  for (auto& th : clients) th.join();
  uploading = false;
  poller.join();

  EXPECT_EQ(failures.load(), 0);
  // 50 * 20 own photos plus the shared one: 1001.
  EXPECT_EQ(uploaded.load(), static_cast<std::uint64_t>(CLIENTS * PHOTOS_PER_CLIENT + 1));
  EXPECT_EQ(skipped.load(), static_cast<std::uint64_t>(CLIENTS - 1));
  EXPECT_GT(status_answers.load(), 0);
  EXPECT_EQ(status_failures.load(), 0);

  const fs::path images = state().projects_dir / id / "images";
  std::size_t stored = 0;
  // The comparison adds 0 or 1, leaving the hash list itself out of the count.
  for (const auto& e : fs::directory_iterator(images)) stored += e.path().filename() != ".hashes";
  EXPECT_EQ(stored, static_cast<std::size_t>(CLIENTS * PHOTOS_PER_CLIENT + 1));
  const auto lines = vxr_core::project::hash_lines(read_all(images / ".hashes"));
  EXPECT_EQ(lines.size(), stored);
  // A set drops repeats, so an equal size means no hash was written twice by concurrent imports.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), stored);
  std::set<std::string> expected;
  for (int c = 0; c < CLIENTS; ++c) {
    for (int p = 0; p < PHOTOS_PER_CLIENT; ++p) expected.insert(vxr_core::sha256_hex(photo_bytes(c, p)));
  }
  expected.insert(vxr_core::sha256_hex(shared_photo));
  // Equal counts could still hide a lost or mixed-up photo; comparing the hashes themselves rules
  // that out.
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);

  // One run started; every later upload found it "processing" and queued a re-run instead.
  EXPECT_EQ(starts_.load(), 1);
  EXPECT_EQ(state().rerun_requests.snapshot().count(id), 1u);
}

}  // namespace
