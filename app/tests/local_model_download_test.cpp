// The model download against a loopback model server started by each test: files already in
// place, fetched files with their progress, HTTP failures, wrong digests, broken connections,
// and a second download of the same model while the first runs.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "common/atomic_file.h"
#include "kardelo_test/temp_dir.h"
#include "local_model/download.h"
#include "local_model/manifest.h"
#include "support/model_server.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
using kardelo_test::ModelServer;
using kardelo_test::pattern_bytes;
using kardelo_test::TempDir;

// Downloads two generated files from an in-process HTTP server into a temporary folder and checks
// what that leaves behind. The fixture registers both files with the server, source() hands the
// downloader the matching list, and run() performs the download while collecting progress events.
// Tests first arrange the disk or a server mode, then compare message, folder, manifest and
// request list, because a failure must show consistently in them. The last test goes through the
// app-level command instead, with the download source replaced by an override that is reset at its
// end.
constexpr const char* MODEL = "qwen3-vl-2b-q8";
constexpr const char* WEIGHTS = "weights-Q8_0.gguf";
constexpr const char* PROJECTOR = "mmproj-Q8_0.gguf";

// std::ofstream does not create directories, so the parents come first. The stream closes on
// return, which flushes the bytes before the code under test opens the file.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << bytes;
}

std::string slurp(const fs::path& p) { return vxr_core::io::read_file(p).value(); }

// GoogleTest builds a new fixture object for each TEST_F, so folder, server and event list start
// fresh every time.
class ModelDownload : public ::testing::Test {
 protected:
  // The sizes differ, 100000 and 300000 bytes, so bytes_total alone tells which file an event
  // belongs to.
  ModelDownload() : weights_(pattern_bytes(100000, 1)), projector_(pattern_bytes(300000, 2)) {
    server_.put(WEIGHTS, weights_);
    server_.put(PROJECTOR, projector_);
  }

  fs::path models() const { return dir_.path() / "local_models"; }
  fs::path file(const char* name) const { return models() / MODEL / name; }
  // The order of this list sets file_index: weights are 0, the projector is 1. It is returned by
  // value, so a test can alter a digest or a flag without touching the next source.
  ModelDownloadSource source() const { return server_.source({{WEIGHTS, weights_}, {PROJECTOR, projector_}}); }

  // The callback locks because it need not run on the test's thread. Tests read events_ without
  // the lock, and only after this call has returned. A second run in one test appends to the same
  // list.
  vxr_core::Status run(const ModelDownloadSource& s) {
    return download_model_files(models(), MODEL, s, [this](const LocalModelProgress& p) {
      std::lock_guard<std::mutex> g(events_mutex_);
      events_.push_back(p);
    });
  }

  // Every file of the model folder, so a test sees a leftover "<file>.part" too.
  std::vector<std::string> folder_listing() const {
    std::vector<std::string> names;
    // With the error code, a missing folder gives an empty list instead of an exception. A test
    // that means "folder there but empty" has to check for the folder separately.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(models() / MODEL, ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified. Sorted, the "mmproj" name comes before the "weights" name,
    // which is the order the expectations use.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  ModelServer server_;
  std::string weights_;
  std::string projector_;
  std::mutex events_mutex_;
  std::vector<LocalModelProgress> events_;
};

TEST_F(ModelDownload, FilesAlreadyCorrectAreNotFetched) {
  write_file(file(WEIGHTS), weights_);
  write_file(file(PROJECTOR), projector_);
  ASSERT_TRUE(run(source()).ok());
  EXPECT_TRUE(server_.requests().empty());
  ASSERT_EQ(events_.size(), 2u);
  for (std::uint64_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t size = i == 0 ? weights_.size() : projector_.size();
    // A file that is already right is reported once, at full size: 100000 of 100000 for i = 0,
    // then 300000 of 300000 for i = 1.
    EXPECT_EQ(progress_json(events_[i]), Json({{"model_id", MODEL},
                                               {"file_index", i},
                                               {"total_files", 2},
                                               {"bytes_downloaded", size},
                                               {"bytes_total", size}}));
  }
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::downloaded());
}

TEST_F(ModelDownload, AMissingFileIsFetchedWithOneEventPerChunk) {
  write_file(file(WEIGHTS), weights_);
  ASSERT_TRUE(run(source()).ok());
  EXPECT_EQ(server_.requests(),
            std::vector<std::string>{std::string("/") + ModelServer::REPO + "/resolve/main/" + PROJECTOR});
  ASSERT_GE(events_.size(), 3u);  // file 0 whole, then several chunks of file 1
  EXPECT_EQ(events_[0].file_index, 0u);
  EXPECT_EQ(events_[0].bytes_downloaded, weights_.size());
  // Starting at 0 with a strict comparison means that even the first chunk event must carry bytes
  // and that no count may repeat. The last count must then be the full 300000.
  std::uint64_t previous = 0;
  for (std::size_t i = 1; i < events_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events_[i].model_id, MODEL);
    EXPECT_EQ(events_[i].file_index, 1u);
    EXPECT_EQ(events_[i].total_files, 2u);
    EXPECT_EQ(events_[i].bytes_total, projector_.size());
    EXPECT_GT(events_[i].bytes_downloaded, previous);
    previous = events_[i].bytes_downloaded;
  }
  EXPECT_EQ(previous, projector_.size());
  EXPECT_EQ(slurp(file(PROJECTOR)), projector_);
  EXPECT_EQ(folder_listing(), (std::vector<std::string>{PROJECTOR, WEIGHTS}));
  EXPECT_EQ(slurp(models() / "manifest.json"), "{\n  \"models\": {\n    \"qwen3-vl-2b-q8\": \"Downloaded\"\n  }\n}");
}

TEST_F(ModelDownload, AResponseWithoutLengthCountsAgainstTheCatalogueSize) {
  // Only the projector is served without a length, so its total has to come from the size in the
  // source's file list.
  server_.set_mode(PROJECTOR, ModelServer::Mode::NoLength);
  auto s = source();
  s.files[0].sha256 = vxr_core::sha256_hex(weights_);
  ASSERT_TRUE(run(s).ok());
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().file_index, 1u);
  EXPECT_EQ(events_.back().bytes_total, projector_.size());
  EXPECT_EQ(slurp(file(PROJECTOR)), projector_);
}

TEST_F(ModelDownload, NotFoundFailsWithTheStatusAndLeavesNoFile) {
  server_.set_mode(WEIGHTS, ModelServer::Mode::NotFound);
  auto r = run(source());
  ASSERT_FALSE(r.ok());
  // base() already ends in a slash, so REPO follows it directly, while the request path checked
  // above adds its own.
  const std::string url = server_.base() + ModelServer::REPO + "/resolve/main/" + WEIGHTS;
  EXPECT_EQ(r.message(), "network error: HTTP status client error (404) for url (" + url + ")");
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::failed(r.message()));
  // The folder is created before the fetch and stays after the failure. This check is needed
  // because folder_listing() is empty for a missing folder too.
  EXPECT_TRUE(fs::is_directory(models() / MODEL));
  EXPECT_TRUE(folder_listing().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(ModelDownload, AWrongDigestDeletesTheFetchedFile) {
  auto s = source();
  // As long as a real digest, but not the projector's, so the mismatch only shows once the file
  // has been fetched and hashed.
  const std::string expected(64, 'a');
  s.files[1].sha256 = expected;
  write_file(file(WEIGHTS), weights_);
  auto r = run(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "hash mismatch: expected " + expected + ", got " + vxr_core::sha256_hex(projector_));
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::failed(r.message()));
  EXPECT_EQ(folder_listing(), std::vector<std::string>{WEIGHTS});  // file 0 stays, file 1 is gone
}

TEST_F(ModelDownload, ACutConnectionLeavesTheEarlierCompleteFileUntouched) {
  // The projector on disk is an older complete file; the hub now has a newer one, and the
  // connection breaks halfway through it.
  const std::string older = pattern_bytes(300000, 9);
  write_file(file(WEIGHTS), weights_);
  // The same 300000 bytes in length as the served projector but different in content, so size
  // alone cannot show that it must be fetched.
  write_file(file(PROJECTOR), older);
  server_.set_mode(PROJECTOR, ModelServer::Mode::CutHalfway);
  auto r = run(source());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("network error: ", 0), 0u) << r.message();
  // The older file survives because new bytes go to a separate part file and do not touch the
  // final name until complete.
  EXPECT_EQ(slurp(file(PROJECTOR)), older);
  EXPECT_EQ(folder_listing(), (std::vector<std::string>{PROJECTOR, WEIGHTS}));  // no .part left behind
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::failed(r.message()));
  // The next run fetches it again from the start.
  server_.set_mode(PROJECTOR, ModelServer::Mode::Serve);
  ASSERT_TRUE(run(source()).ok());
  EXPECT_EQ(slurp(file(PROJECTOR)), projector_);
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::downloaded());
}

TEST_F(ModelDownload, LocalFailuresBecomeIoErrors) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    vxr_core::io::FaultPoint fault;
    bool inject;
  };
  // The first case blocks the folder for real, so its fault value is unused and inject is false.
  // The others fail through the hook.
  const Case cases[] = {
      {"model folder blocked by a file", [&] { write_file(models() / MODEL, "not a folder"); },
       vxr_core::io::FaultPoint::Open, false},
      {"part file cannot be created", [] {}, vxr_core::io::FaultPoint::Open, true},
      {"write fails", [] {}, vxr_core::io::FaultPoint::Write, true},
      {"rename fails", [] {}, vxr_core::io::FaultPoint::Rename, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the manifest and the blocking file, so no case can pass on the failed status of
    // the one before.
    fs::remove_all(models());
    c.arrange();
    auto r = [&] {
      vxr_core::io::ScopedFaultHook fault([&](vxr_core::io::FaultPoint p, const fs::path& path) {
        // Limiting the fault to paths with ".gguf" hits "weights-Q8_0.gguf.part" but not
        // "manifest.json". The manifest must stay writable, or the failure could not be recorded
        // there.
        return c.inject && p == c.fault && path.string().find(".gguf") != std::string::npos;
      });
      return run(source());
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message().rfind("IO error: ", 0), 0u) << r.message();
    EXPECT_EQ(model_status(models(), MODEL), ModelStatus::failed(r.message()));
    std::error_code ec;
    if (fs::is_directory(models() / MODEL, ec)) {
      EXPECT_TRUE(folder_listing().empty());
    }
  }
}

TEST_F(ModelDownload, PlainHttpNeedsTheLoopbackTestSeam) {
  auto s = source();
  // The test server speaks plain http, so without this flag the download must stop before any
  // request goes out.
  s.allow_loopback_http = false;
  auto r = run(s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("network error: refused to fetch http://127.0.0.1:", 0), 0u) << r.message();
  EXPECT_TRUE(server_.requests().empty());
  // The program's own source is the hub over https.
  const LocalModelSpec* spec = find_catalogue_model(MODEL);
  ASSERT_NE(spec, nullptr);
  const ModelDownloadSource hub = hub_download_source(*spec);
  EXPECT_FALSE(hub.allow_loopback_http);
  EXPECT_EQ(hub.hub_base.rfind("https://", 0), 0u);
}

TEST_F(ModelDownload, ASecondDownloadOfTheSameModelIsRefusedWhileTheFirstRuns) {
  AppHandle app(DesktopServices{});
  auto state = std::make_unique<AppState>();
  state->models_dir = models();
  // Ownership moves to the app on the next line; this pointer stays usable while the app lives.
  AppState* s = state.get();
  app.manage(std::move(state));
  std::vector<Json> emitted;
  std::mutex emitted_mutex;
  app.set_event_sink([&](const std::string& event, const Json& payload) {
    EXPECT_EQ(event, "local-model-progress");
    std::lock_guard<std::mutex> g(emitted_mutex);
    emitted.push_back(payload);
  });
  server_.set_mode(WEIGHTS, ModelServer::Mode::HoldThenServe);
  override_model_download_source_for_tests(source());

  // The future from std::async waits for its task when destroyed. It is declared after the app,
  // the list and the mutex, so these outlive the task.
  auto first = std::async(std::launch::async, [&] { return download_local_model(app, *s, MODEL); });
  // Without this wait the second call could start first and become the running download itself.
  server_.wait_for_held_request();
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::downloading());
  auto second = download_local_model(app, *s, MODEL);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), DOWNLOAD_ALREADY_RUNNING_TEXT);
  // Ids are compared with case: the capital Q makes this an unknown model, not another request for
  // the running one.
  auto unknown = download_local_model(app, *s, "Qwen3-vl-2b-q8");
  EXPECT_EQ(unknown.message(), "Model not found");

  server_.release();
  EXPECT_TRUE(first.get().ok());
  EXPECT_EQ(model_status(models(), MODEL), ModelStatus::downloaded());
  EXPECT_EQ(server_.requests().size(), 2u);  // the refused call fetched nothing
  EXPECT_TRUE(s->downloads.snapshot().empty());
  {
    std::lock_guard<std::mutex> g(emitted_mutex);
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted.back()["bytes_downloaded"], projector_.size());
  }
  // The override is not tied to this app object, so it would carry over into later tests. The sink
  // refers to locals that are destroyed before the app, so it is cleared too.
  override_model_download_source_for_tests(std::nullopt);
  app.set_event_sink(nullptr);
}

}  // namespace
}  // namespace zelvor_app
