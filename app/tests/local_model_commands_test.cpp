// The local-model commands with an injected loader: the loaded-model slot, the settings in
// memory and in vlm_config.json, deletion, and the model list.
#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/log.h"
#include "composition/commands.h"
#include "kardelo_test/temp_dir.h"
#include "local_model/loader.h"
#include "local_model/manifest.h"
#include "local_model/settings.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
using kardelo_test::TempDir;

// Runs the local-model commands by name through the real command table, on an AppState whose paths
// lie in a temporary folder and whose loader is a lambda, so no weights are ever read. After a
// command, the tests compare the handle in the loaded-model slot, the settings in memory and the
// exact text of vlm_config.json, which can differ from one another. A model's status is stored
// under the models folder and has to be marked downloaded before activation or escalation will
// load it. The last test calls load_local_model directly, without the fixture.
constexpr const char* MODEL = "qwen3-vl-2b-q8";

// A stand-in for a loaded model: the commands only pass the handle around, so any object
// kept alive by the handle will do; the pointer is never dereferenced.
std::shared_ptr<LocalModel> fake_model() {
  // The aliasing constructor shares ownership of the int while exposing a LocalModel pointer.
  // Reference counts behave as for a real model, and releasing the last handle frees the int, not
  // a LocalModel.
  auto owner = std::make_shared<int>(0);
  return std::shared_ptr<LocalModel>(owner, reinterpret_cast<LocalModel*>(owner.get()));
}

// Gives each test its own folder, AppState and record of loader calls. dir_ is declared before
// app_, so the folder exists before the state is filled in and is removed only after the app is
// gone.
class LocalModelCommands : public ::testing::Test {
 protected:
  LocalModelCommands() : app_(DesktopServices{}), table_(build_command_table()) {
    auto state = std::make_unique<AppState>();
    state->data_dir = dir_.path();
    state->config_path = dir_.path() / "vlm_config.json";
    state->models_dir = dir_.path() / "local_models";
    state->model_loader = [this](const LocalModelFiles& files) -> vxr_core::Result<std::shared_ptr<LocalModel>> {
      // Recorded before the outcome is decided, so loads_ counts failed attempts too.
      loads_.push_back(files);
      if (!load_succeeds_) return vxr_core::Error{"API error: model load: weights unreadable"};
      return fake_model();
    };
    // The raw pointer is taken before ownership moves into app_; it stays usable because app_
    // keeps the state for the life of the fixture.
    state_ = state.get();
    app_.manage(std::move(state));
  }

  // The name must be a registered command, because the lookup result is dereferenced without a
  // check.
  Reply call(const char* name, Json args = Json::object()) { return run_command(*table_.find(name), app_, args); }
  void mark(const ModelStatus& s) { ASSERT_TRUE(set_model_status(state_->models_dir, MODEL, s).ok()); }
  // Returns a handle of its own, so keeping the result adds a reference to the loaded model.
  std::shared_ptr<LocalModel> slot() { return state_->loaded_model.snapshot(); }
  std::string config_file() { return vxr_core::io::read_file(state_->config_path).value(); }

  TempDir dir_;
  AppHandle app_;
  CommandTable table_;
  AppState* state_ = nullptr;
  std::vector<LocalModelFiles> loads_;
  bool load_succeeds_ = true;
};

TEST_F(LocalModelCommands, FreshInstallation) {
  // With no settings file, the built-in engine counts as the active local model and escalation is
  // off.
  EXPECT_EQ(call("is_local_model_active").value, true);
  EXPECT_EQ(call("get_active_local_model_id").value, "ppocr-v6");
  EXPECT_EQ(call("get_escalation_enabled").value, false);
  Reply list = call("list_local_models");
  ASSERT_TRUE(list.ok);
  // Comparing the dumped text fixes key order and number format as well as the values.
  EXPECT_EQ(list.value.dump(),
            R"([{"id":"ppocr-v6","name":"PP-OCRv6（內建）","quantization":"FP16","engine":"ONNX",)"
            R"("description":"內建台胞證／護照辨識引擎，開箱即用、無需下載。","total_size_bytes":69000000,)"
            R"("min_ram_gb":1,"file_count":3,"state":"Downloaded","bundled":true},)"
            R"({"id":"qwen3-vl-2b-q8","name":"Qwen3-VL-2B-Instruct","quantization":"Q8_0","engine":"GGUF",)"
            R"("description":"Lightweight instruction-following VLM (2B). Smallest Qwen3 vision model.",)"
            R"("total_size_bytes":2279480352,"min_ram_gb":4,"file_count":2,"state":"NotDownloaded","bundled":false}])");
  mark(ModelStatus::failed("network error: \"cut\""));
  // A failed status becomes an object holding the message, unlike the plain strings "Downloaded"
  // and "NotDownloaded". Index 1 is MODEL, listed after the built-in engine.
  EXPECT_EQ(call("list_local_models").value[1]["state"], Json({{"Error", "network error: \"cut\""}}));
  EXPECT_TRUE(loads_.empty());
}

TEST_F(LocalModelCommands, ActivationNeedsAKnownDownloadedLoadableModel) {
  // Ids are matched exactly: a change of case, a leading space or an empty id is an unknown model.
  for (const char* id : {"PPOCR-V6", " ppocr-v6", "Qwen3-VL-2B-Q8", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call("activate_local_model", {{"modelId", id}}).error_text(), "Model not found");
  }
  for (const ModelStatus& s : {ModelStatus::not_downloaded(), ModelStatus::downloading(), ModelStatus::failed("x")}) {
    SCOPED_TRACE(model_status_json(s).dump());
    mark(s);
    EXPECT_EQ(call("activate_local_model", {{"modelId", MODEL}}).error_text(), "Model not downloaded");
  }
  // Both refusals come before the loader is called and before anything is saved.
  EXPECT_TRUE(loads_.empty());
  EXPECT_FALSE(fs::exists(state_->config_path));

  mark(ModelStatus::downloaded());
  load_succeeds_ = false;
  std::vector<std::string> logged;
  {
    // The inner block limits the sink to this one call. The caller gets a general message, while
    // the loader's own reason goes only to the log.
    vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { logged.emplace_back(line); });
    EXPECT_EQ(call("activate_local_model", {{"modelId", MODEL}}).error_text(), "Failed to load model into memory");
  }
  EXPECT_EQ(logged, std::vector<std::string>{
                        "failed to load local model qwen3-vl-2b-q8: API error: model load: weights unreadable"});
  EXPECT_EQ(slot(), nullptr);
  // The choice is not saved when loading fails, so the settings never name a model that could not
  // be activated here.
  EXPECT_FALSE(fs::exists(state_->config_path));
  ASSERT_EQ(loads_.size(), 1u);
  // The loader is given full paths to two files, weights and projector, inside a folder named
  // after the model id.
  EXPECT_EQ(loads_[0].model_id, MODEL);
  EXPECT_EQ(loads_[0].weights, state_->models_dir / MODEL / "Qwen3-VL-2B-Instruct-Q8_0.gguf");
  EXPECT_EQ(loads_[0].projector, state_->models_dir / MODEL / "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf");

  load_succeeds_ = true;
  EXPECT_TRUE(call("activate_local_model", {{"modelId", MODEL}}).ok);
  EXPECT_NE(slot(), nullptr);
  EXPECT_EQ(config_file(), "{\n  \"active_local_model\": \"qwen3-vl-2b-q8\",\n  \"escalation_enabled\": false\n}");
  EXPECT_EQ(call("get_active_local_model_id").value, MODEL);

  // The built-in engine empties the slot and is recorded as active.
  EXPECT_TRUE(call("activate_local_model", {{"modelId", "ppocr-v6"}}).ok);
  EXPECT_EQ(slot(), nullptr);
  EXPECT_EQ(state_->vlm_config.snapshot().active_local_model, "ppocr-v6");
  EXPECT_EQ(config_file(), "{\n  \"active_local_model\": \"ppocr-v6\",\n  \"escalation_enabled\": false\n}");
  EXPECT_EQ(call("get_active_local_model_id").value, "ppocr-v6");
}

TEST_F(LocalModelCommands, EscalationLoadsAndUnloadsOnlyForTheBuiltInEngine) {
  // Not downloaded: the switch is saved on, nothing is loaded.
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", true}}).ok);
  EXPECT_EQ(slot(), nullptr);
  EXPECT_TRUE(loads_.empty());
  EXPECT_EQ(config_file(), "{\n  \"active_local_model\": null,\n  \"escalation_enabled\": true\n}");
  EXPECT_EQ(call("get_escalation_enabled").value, true);

  // Marking the model downloaded loads nothing by itself. The switch is already on from the call
  // above, yet setting it on again loads the model, so what counts is the empty slot and the
  // status, not a change of the switch.
  mark(ModelStatus::downloaded());
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", true}}).ok);
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", true}}).ok);
  EXPECT_NE(slot(), nullptr);
  EXPECT_EQ(loads_.size(), 1u);                                    // the second call found the slot filled
  EXPECT_EQ(call("get_active_local_model_id").value, "ppocr-v6");  // loaded for escalation, not primary

  // With the built-in engine active, the model was loaded only for escalation, so switching that
  // off releases it.
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", false}}).ok);
  EXPECT_EQ(slot(), nullptr);
  EXPECT_EQ(call("get_escalation_enabled").value, false);

  // The local model as primary engine keeps its slot whatever the switch says.
  EXPECT_TRUE(call("activate_local_model", {{"modelId", MODEL}}).ok);
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", false}}).ok);
  EXPECT_NE(slot(), nullptr);
  EXPECT_EQ(config_file(), "{\n  \"active_local_model\": \"qwen3-vl-2b-q8\",\n  \"escalation_enabled\": false\n}");

  // A failed load leaves the slot empty and still answers null.
  EXPECT_TRUE(call("activate_local_model", {{"modelId", "ppocr-v6"}}).ok);
  load_succeeds_ = false;
  vxr_core::ScopedLogSink quiet([](vxr_core::LogLevel, std::string_view) {});
  Reply r = call("set_escalation_enabled", {{"enabled", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(slot(), nullptr);
}

TEST_F(LocalModelCommands, DeactivationUnloadsWhateverIsLoaded) {
  mark(ModelStatus::downloaded());
  // Fills the slot through escalation, with no local model recorded as active, to show that
  // deactivation does not depend on how the model came to be loaded. The switch itself stays on in
  // the settings.
  ASSERT_TRUE(call("set_escalation_enabled", {{"enabled", true}}).ok);
  ASSERT_NE(slot(), nullptr);
  EXPECT_TRUE(call("deactivate_local_model").ok);
  EXPECT_EQ(slot(), nullptr);
  EXPECT_EQ(config_file(), "{\n  \"active_local_model\": null,\n  \"escalation_enabled\": true\n}");
}

TEST_F(LocalModelCommands, DeletionEmptiesTheSlotAndRemovesTheFilesButNotTheSettings) {
  mark(ModelStatus::downloaded());
  const fs::path folder = state_->models_dir / MODEL;
  fs::create_directories(folder);
  // The content does not matter, as the injected loader never opens it; the file makes deletion
  // face a folder that is not empty.
  std::ofstream(folder / "Qwen3-VL-2B-Instruct-Q8_0.gguf") << "weights";
  ASSERT_TRUE(call("activate_local_model", {{"modelId", MODEL}}).ok);
  // A second reference beside the slot's own. The count of 1 checked after deletion shows that the
  // slot gave up its reference while this one stayed valid.
  std::shared_ptr<LocalModel> held_by_a_run = slot();

  // The built-in engine cannot be deleted and is reported as an unknown model.
  EXPECT_EQ(call("delete_local_model", {{"modelId", "ppocr-v6"}}).error_text(), "Model not found");
  // Refused while a download of the model runs: nothing changes.
  state_->downloads.lock()->insert(MODEL);
  Reply refused = call("delete_local_model", {{"modelId", MODEL}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error_text(), "此模型正在下載中，請等待下載完成後再刪除");
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_NE(slot(), nullptr);
  state_->downloads.lock()->clear();

  EXPECT_TRUE(call("delete_local_model", {{"modelId", MODEL}}).ok);
  EXPECT_EQ(slot(), nullptr);
  EXPECT_EQ(held_by_a_run.use_count(), 1);  // a running holder keeps its own reference
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(model_status(state_->models_dir, MODEL), ModelStatus::not_downloaded());
  // The saved choice still names the deleted model, while the query below answers with the
  // built-in engine. The stored setting and the engine reported as active are therefore not
  // interchangeable.
  EXPECT_EQ(state_->vlm_config.snapshot().active_local_model, MODEL);
  EXPECT_EQ(call("get_active_local_model_id").value, "ppocr-v6");
  // Deleting again finds no folder and still succeeds.
  EXPECT_TRUE(call("delete_local_model", {{"modelId", MODEL}}).ok);
}

TEST_F(LocalModelCommands, AnUnwritableSettingsFileIsOnlyLogged) {
  // A folder where the settings file belongs: every save fails.
  fs::create_directories(state_->config_path);
  std::vector<std::string> logged;
  vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { logged.emplace_back(line); });
  EXPECT_TRUE(call("set_escalation_enabled", {{"enabled", true}}).ok);
  EXPECT_TRUE(call("deactivate_local_model").ok);
  // One line for each command, although both answered ok. Only the start of each is compared,
  // since the rest is the reason for the failed write.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].rfind("failed to persist escalation_enabled: ", 0), 0u) << logged[0];
  EXPECT_EQ(logged[1].rfind("failed to persist active local model: ", 0), 0u) << logged[1];
  // The value in memory changes even when the save fails, so the choice still holds while the app
  // runs.
  EXPECT_TRUE(state_->vlm_config.snapshot().escalation_enabled);
}

TEST_F(LocalModelCommands, ArgumentsAreChecked) {
  // Covers a missing argument and, below, one of the wrong type: the string "yes" is rejected, not
  // read as true. Only the start of the message is fixed.
  EXPECT_EQ(
      call("activate_local_model").error_text().rfind("invalid args `modelId` for command `activate_local_model`", 0),
      0u);
  EXPECT_EQ(call("set_escalation_enabled", {{"enabled", "yes"}})
                .error_text()
                .rfind("invalid args `enabled` for command `set_escalation_enabled`", 0),
            0u);
}

// load_local_model returns null for each failure here but logs only when a model that is known and
// marked downloaded fails to load. An id in the wrong case and a model without a downloaded status
// stay silent.
TEST(LocalModelLoading, WithoutABackendEveryLoadFailsAsForAModelThatCannotBeLoaded) {
  TempDir dir;
  const fs::path models = dir.path() / "local_models";
  std::vector<std::string> logged;
  vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { logged.emplace_back(line); });
  // Unknown or not downloaded: nothing loaded, nothing said.
  EXPECT_EQ(load_local_model(unavailable_model_loader(), models, "QWEN3-VL-2B-Q8"), nullptr);
  EXPECT_EQ(load_local_model(unavailable_model_loader(), models, MODEL), nullptr);
  EXPECT_TRUE(logged.empty());
  ASSERT_TRUE(set_model_status(models, MODEL, ModelStatus::downloaded()).ok());
  EXPECT_EQ(load_local_model(unavailable_model_loader(), models, MODEL), nullptr);
  // A default-constructed loader is accepted and gives the same message as the unavailable one, so
  // callers need not set a loader first.
  EXPECT_EQ(load_local_model(LocalModelLoader{}, models, MODEL), nullptr);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(
      logged[0],
      "failed to load local model qwen3-vl-2b-q8: API error: model load: no local inference backend in this build");
  EXPECT_EQ(logged[1], logged[0]);
}

}  // namespace
}  // namespace zelvor_app
