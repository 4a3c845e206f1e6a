// The local-model commands as the settings page reaches them: through the test host's HTTP
// bridge, with the download pointed at a loopback model server and an injected model loader.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "common/atomic_file.h"
#include "composition/commands.h"
#include "kardelo_test/temp_dir.h"
#include "local_model/download.h"
#include "support/model_server.h"
#include "test_host/test_host.h"

namespace {

namespace fs = std::filesystem;
using kardelo_test::ModelServer;
using kardelo_test::pattern_bytes;
using zelvor_app::Json;

// Also the name of the model's directory under local_models and its key in the manifest. The test
// expects it as the second entry of the list, index 1.
constexpr const char* MODEL = "qwen3-vl-2b-q8";
// The catalogue's file names, so the loader finds what the download wrote; small contents.
constexpr const char* WEIGHTS = "Qwen3-VL-2B-Instruct-Q8_0.gguf";
constexpr const char* PROJECTOR = "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf";

// Runs the real command table behind a test host on a thread of its own, so each command travels
// as an HTTP request and its answer comes back as JSON. A second thread, started by listen(),
// collects the page events. TearDown must end both before the members they use are destroyed.
class HostedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The weights request is held until release(), which gives the test a stable moment in the
    // middle of a download. The projector is served without such a stop.
    server_.put(WEIGHTS, weights_, ModelServer::Mode::HoldThenServe);
    server_.put(PROJECTOR, projector_);
    zelvor_app::override_model_download_source_for_tests(
        server_.source({{WEIGHTS, weights_}, {PROJECTOR, projector_}}));

    auto state = std::make_unique<zelvor_app::AppState>();
    state->data_dir = dir_.path();
    state->config_path = dir_.path() / "vlm_config.json";
    state->models_dir = dir_.path() / "local_models";
    // Stands in for loading a model: it records the paths it was given and hands back a non-null
    // pointer. The aliasing shared_ptr owns only an int, so the result can be held and released
    // but must never be dereferenced as a LocalModel.
    state->model_loader =
        [this](const zelvor_app::LocalModelFiles& files) -> vxr_core::Result<std::shared_ptr<zelvor_app::LocalModel>> {
      loaded_from_ = files;
      auto owner = std::make_shared<int>(0);
      return std::shared_ptr<zelvor_app::LocalModel>(owner, reinterpret_cast<zelvor_app::LocalModel*>(owner.get()));
    };
    app_.manage(std::move(state));
    dispatcher_.open();
    // Port 0 lets the system pick a free port. Binding before the serving thread starts means
    // port_ is known before a client is made.
    auto port = host_.bind(0);
    ASSERT_TRUE(port.ok()) << port.message();
    port_ = *port;
    serving_ = std::thread([this] { host_.serve(); });
  }

  void TearDown() override {
    // Releases the held request first, so that a test that ended early does not leave a download
    // waiting on it. Then the host stops, which also ends the event stream, and only then can the
    // joins return. The joinable checks cover a SetUp that failed before serving and tests that
    // never call listen().
    server_.release();
    host_.stop();
    if (serving_.joinable()) serving_.join();
    if (events_.joinable()) events_.join();
    zelvor_app::override_model_download_source_for_tests(std::nullopt);
  }

  // A new client for each call lets one command block while others are sent. The long read timeout
  // is for start_model_download, which answers only when the download is over.
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    return c;
  }

  Json invoke(const std::string& name, const Json& args = Json::object()) {
    auto res = client().Post(("/ipc/" + name).c_str(), httplib::Headers{{"X-Kardelo-Token", host_.token()}},
                             args.dump(), "application/json");
    // A failed transport takes the shape of a command error, so comparisons in the tests fail with
    // a readable value.
    if (!res) return Json{{"ok", false}, {"error", "no answer"}};
    return Json::parse(res->body);
  }

  // Listens to the page events until the host stops; returns once the stream is connected.
  void listen() {
    std::promise<void> connected;
    auto ready = connected.get_future();
    events_ = std::thread([this, &connected] {
      bool signalled = false;
      std::string buffer;
      client().Get("/__bridge/events", httplib::Headers{{"X-Kardelo-Token", host_.token()}},
                   [&](const char* data, std::size_t n) {
                     if (!signalled) {
                       signalled = true;
                       connected.set_value();
                     }
                     buffer.append(data, n);
                     // A chunk may hold several frames or part of one. Each blank line ends a
                     // frame; an unfinished rest stays in buffer until more bytes arrive.
                     for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
                       std::string frame = buffer.substr(0, end);
                       buffer.erase(0, end + 2);
                       // Only frames that begin with the six characters "data: " carry JSON;
                       // substr(6) below drops exactly that prefix.
                       if (frame.rfind("data: ", 0) != 0) continue;
                       std::lock_guard<std::mutex> g(mutex_);
                       frames_.push_back(Json::parse(frame.substr(6)));
                     }
                     // Returning false would cancel the request and end the stream.
                     return true;
                   });
      // If the request ends without any data, this still wakes the wait in listen().
      if (!signalled) connected.set_value();
    });
    // The stream sends its first bytes when the first event arrives: a drag-and-drop event the
    // page would ignore opens it.
    auto res = client().Post("/__test/drag-drop", httplib::Headers{{"X-Kardelo-Token", host_.token()}},
                             R"({"type":"over","paths":[]})", "application/json");
    ASSERT_TRUE(res && res->status == 200);
    ready.wait();
  }

  std::vector<Json> progress_events() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Json> out;
    for (const auto& f : frames_) {
      // Leaves out other events, such as the drag-and-drop one that opened the stream.
      if (f["event"] == "local-model-progress") out.push_back(f["payload"]);
    }
    return out;
  }

  kardelo_test::TempDir dir_;
  ModelServer server_;
  std::string weights_ = pattern_bytes(150000, 3);
  std::string projector_ = pattern_bytes(90000, 4);
  // app_, dispatcher_ and host_ are declared in the order they depend on each other, since each
  // later one is built from the earlier.
  zelvor_app::AppHandle app_{zelvor_app::DesktopServices{}};
  zelvor_app::Dispatcher dispatcher_{app_, zelvor_app::build_command_table()};
  kardelo::TestHost host_{app_, dispatcher_};
  std::uint16_t port_ = 0;
  std::thread serving_;
  std::thread events_;
  std::mutex mutex_;
  std::vector<Json> frames_;
  zelvor_app::LocalModelFiles loaded_from_;
};

TEST_F(HostedCommands, DownloadWithProgressThenActivation) {
  // Must come before the download starts, or its first progress events could be missed.
  listen();
  Json list = invoke("list_local_models");
  ASSERT_EQ(list["ok"], true) << list.dump();
  EXPECT_EQ(list["value"][1]["id"], MODEL);
  EXPECT_EQ(list["value"][1]["state"], "NotDownloaded");

  // The command does not answer until the download ends, so it runs on another thread while this
  // one checks the state in between.
  auto first = std::async(std::launch::async, [this] { return invoke("start_model_download", {{"modelId", MODEL}}); });
  // Without this wait the checks below could run before the download has begun.
  server_.wait_for_held_request();
  EXPECT_EQ(invoke("list_local_models")["value"][1]["state"], "Downloading");
  EXPECT_EQ(invoke("start_model_download", {{"modelId", MODEL}}),
            Json({{"ok", false}, {"error", zelvor_app::DOWNLOAD_ALREADY_RUNNING_TEXT}}));
  EXPECT_EQ(invoke("activate_local_model", {{"modelId", MODEL}}),
            Json({{"ok", false}, {"error", "Model not downloaded"}}));

  server_.release();
  EXPECT_EQ(first.get(), Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(invoke("list_local_models")["value"][1]["state"], "Downloaded");
  EXPECT_EQ(vxr_core::io::read_file(dir_.path() / "local_models" / "manifest.json").value(),
            "{\n  \"models\": {\n    \"qwen3-vl-2b-q8\": \"Downloaded\"\n  }\n}");
  EXPECT_EQ(vxr_core::io::read_file(dir_.path() / "local_models" / MODEL / WEIGHTS).value(), weights_);

  // Every chunk of both files was announced, in order, before the command answered.
  const auto events = progress_events();
  ASSERT_GE(events.size(), 4u);
  std::uint64_t last_index = 0, last_bytes = 0;
  for (const auto& e : events) {
    // The first key is checked because the field order of the payload counts too, which needs a
    // Json type that keeps insertion order.
    EXPECT_EQ(e.begin().key(), "model_id");
    EXPECT_EQ(e["model_id"], MODEL);
    EXPECT_EQ(e["total_files"], 2);
    const std::uint64_t index = e["file_index"], bytes = e["bytes_downloaded"];
    // The byte count starts over with each file: after 150000 for the weights, the projector's
    // first count is at most 90000 and would fail the strict comparison below.
    if (index != last_index) last_bytes = 0;
    EXPECT_GE(index, last_index);
    EXPECT_GT(bytes, last_bytes);
    last_index = index;
    last_bytes = bytes;
  }
  EXPECT_EQ(events.back(), Json({{"model_id", MODEL},
                                 {"file_index", 1},
                                 {"total_files", 2},
                                 {"bytes_downloaded", projector_.size()},
                                 {"bytes_total", projector_.size()}}));

  EXPECT_EQ(invoke("activate_local_model", {{"modelId", MODEL}}), Json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(loaded_from_.weights, dir_.path() / "local_models" / MODEL / WEIGHTS);
  EXPECT_EQ(loaded_from_.projector, dir_.path() / "local_models" / MODEL / PROJECTOR);
  EXPECT_EQ(invoke("get_active_local_model_id")["value"], MODEL);
  EXPECT_EQ(invoke("delete_local_model", {{"modelId", MODEL}}), Json({{"ok", true}, {"value", nullptr}}));
  // Deleting the active model must also make another one active, here ppocr-v6.
  EXPECT_EQ(invoke("get_active_local_model_id")["value"], "ppocr-v6");
  EXPECT_EQ(invoke("list_local_models")["value"][1]["state"], "NotDownloaded");
}

}  // namespace
