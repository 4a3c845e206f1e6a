// The settings files and flag files of the data folder, and the setup step that reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "common/atomic_file.h"
#include "composition/commands.h"
#include "composition/setup.h"
#include "kardelo_test/log_capture.h"
#include "kardelo_test/temp_dir.h"
#include "local_model/catalogue.h"
#include "local_model/manifest.h"
#include "local_model/settings.h"
#include "preferences/preferences.h"
#include "support/tiny_model.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
using kardelo_test::TempDir;

// Checks how the small files of the data folder are parsed, written through commands and picked up
// at start-up. Parsing and flag cases run as tables, the flag ones in throwaway folders. Command
// cases put an AppState into an AppHandle and go through run_command, while SetupStep cases let
// setup_app build the state from the folder that XDG_DATA_HOME leads to. Files must be in place
// before setup_app runs, because it reads them once and the tests then look at the state it left.
// This helper writes raw bytes in binary mode and replaces earlier content.
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << bytes;
}

TEST(VlmConfigFile, DefectsGiveTheDefaults) {
  struct Case {
    const char* text;
    bool valid;
    // The two expected values count only when valid is true; the rejected rows fill them with
    // anything.
    std::optional<std::string> active;
    bool escalation;
  };
  // An array is read by position, active model first and escalation second, so [null] leaves both
  // at their defaults and a third element is refused. Other keys are passed over, even with nested
  // values, but a known key given twice is refused although both values agree.
  const Case cases[] = {
      {R"({"active_local_model":"qwen3-vl-2b-q8","escalation_enabled":true})", true, "qwen3-vl-2b-q8", true},
      {R"({"active_local_model":"qwen3-vl-2b-q8"})", true, "qwen3-vl-2b-q8", false},
      {R"({})", true, std::nullopt, false},
      {" \n {\"escalation_enabled\": true} \n", true, std::nullopt, true},
      {R"({"active_local_model":null,"other":[1,{"a":2}]})", true, std::nullopt, false},
      {R"(["ppocr-v6", true])", true, "ppocr-v6", true},
      {R"([null])", true, std::nullopt, false},
      {R"(["a", true, 3])", false, {}, false},
      {R"({"escalation_enabled":null})", false, {}, false},
      {R"({"escalation_enabled":"true"})", false, {}, false},
      {R"({"active_local_model":5})", false, {}, false},
      {R"({"active_local_model":"a","active_local_model":"b"})", false, {}, false},
      {R"({"escalation_enabled":true,"escalation_enabled":true})", false, {}, false},
      {R"({"escalation_enabled":true} x)", false, {}, false},
      {R"({"escalation_enabled":true}{})", false, {}, false},
      {"", false, {}, false},
      {"\"text\"", false, {}, false},
      {"{\"active_local_model\":\"\xff\"}", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_vlm_config(c.text);
    // The assertion ends the test on a mismatch, so the parsed-> lines below are reached only with
    // a value present.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(parsed->active_local_model, c.active);
    EXPECT_EQ(parsed->escalation_enabled, c.escalation);
  }
}

TEST(NotificationFlag, OnlyATrimmedZeroTurnsNotificationsOff) {
  struct Case {
    std::optional<std::string> content;  // none: no file
    bool enabled;
  };
  // What is left after trimming must be exactly one 0, so "00" and "false" leave notifications on.
  // The bytes before a 0 sit in a literal of their own because a \x escape takes in all hex digits
  // that follow: "\x800" would be a single escape too large for a char.
  const Case cases[] = {
      {std::nullopt, true},
      {"0", false},
      {"0\n", false},
      {"  0  ", false},
      {"\t0\r\n", false},
      {"\xE3\x80\x80"
       "0",
       false},  // U+3000 ideographic space
      {"\xC2\xA0"
       "0\xE2\x80\xA8",
       false},  // U+00A0 and U+2028
      {"1", true},
      {"00", true},
      {"false", true},
      {"off", true},
      {" ", true},
      {"", true},
      {"\xff", true},
      {"\xff"
       "0",
       true},
      {"x", true},
      {"\xE2\x80\x8B"
       "0",
       true},  // U+200B is not White_Space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? *c.content : "<absent>");
    // A new folder for each case keeps the flag file of one case from being seen by the next,
    // which matters for the case without a file.
    TempDir dir;
    if (c.content) write_file(dir.path() / ".pref_notifications_enabled", *c.content);
    EXPECT_EQ(read_notifications_enabled(dir.path()), c.enabled);
  }
}

TEST(OnboardingFlag, AnyEntryOfThatNameCountsAsDone) {
  TempDir dir;
  EXPECT_FALSE(is_onboarding_done(dir.path()));
  // A directory stands in for the flag file: it has no content to read, so the answer must come
  // from the name existing.
  fs::create_directory(dir.path() / ".pref_onboarding_done");
  EXPECT_TRUE(is_onboarding_done(dir.path()));
}

TEST(PreferenceCommands, WritesExactBytesAndReadsThemBack) {
  TempDir dir;
  AppHandle app(DesktopServices{});
  auto state = std::make_unique<AppState>();
  state->data_dir = dir.path();
  app.manage(std::move(state));
  const CommandTable table = build_command_table();
  // The command name must be in the table, as the result of find is dereferenced without a check.
  auto call = [&](const char* name, Json args = Json::object()) { return run_command(*table.find(name), app, args); };

  EXPECT_EQ(call("get_notifications_enabled").value, true);
  EXPECT_TRUE(call("set_notifications_enabled", {{"enabled", false}}).ok);
  // The file is read in binary so that a stray line end after the 0 would show up in the
  // comparison.
  std::ifstream f(dir.path() / ".pref_notifications_enabled", std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "0");
  EXPECT_EQ(call("get_notifications_enabled").value, false);
  EXPECT_TRUE(call("set_notifications_enabled", {{"enabled", true}}).ok);
  EXPECT_EQ(call("get_notifications_enabled").value, true);

  EXPECT_TRUE(call("mark_onboarding_done").ok);
  // Marking twice must succeed and still leave a single "1", so the second write replaces the file
  // and does not append to it.
  EXPECT_TRUE(call("mark_onboarding_done").ok);
  std::ifstream g(dir.path() / ".pref_onboarding_done", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(g)), {}), "1");

  fs::remove_all(dir.path());  // the data folder is gone: writes now fail with the system's text
  Reply failed = call("set_notifications_enabled", {{"enabled", true}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error_text().find("No such file or directory"), std::string::npos);
}

TEST(ExternalLinks, OnlyHttpAndHttpsAddressesReachTheOpener) {
  std::vector<std::string> opened;
  DesktopServices services;
  services.open_uri = [&](const std::string& uri) -> vxr_core::Status {
    opened.push_back(uri);
    return {};
  };
  // This callback fails on purpose, to show below that the command still answers ok.
  services.open_notification_settings = [] { return vxr_core::Status(vxr_core::Error{"no settings program"}); };
  AppHandle app(services);
  const CommandTable table = build_command_table();
  struct Case {
    const char* url;
    bool accepted;
  };
  const Case cases[] = {
      {"https://example.com/path?q=1", true},
      {"HTTP://Example.com", true},
      {"http://127.0.0.1:8080/", true},
      {"ms-settings:notifications", false},
      {"file:///etc/passwd", false},
      {"mailto:a@b.c", false},
      {"/usr/bin/xterm", false},
      {"example.com", false},
      {"https://", false},
      {"http:/example.com", false},
      {"https://exa mple.com", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The list is emptied for each case, so its size below is the number of calls made for this
    // address alone: one when accepted, none when refused.
    opened.clear();
    Reply r = run_command(*table.find("open_external_url"), app, Json{{"url", c.url}});
    EXPECT_EQ(r.ok, c.accepted) << r.value.dump();
    EXPECT_EQ(opened.size(), c.accepted ? 1u : 0u);
  }
  // The notification settings command never fails; its failure is only logged.
  kardelo_test::LogCapture logged;
  Reply settings = run_command(*table.find("open_notification_settings"), app, Json::object());
  std::string err = logged.take();
  EXPECT_TRUE(settings.ok);
  EXPECT_EQ(err, "open notification settings failed: no settings program\n");
}

// setenv is safe here: the test binary runs these tests on one thread before any worker starts.
class SetupStep : public ::testing::Test {
 protected:
  // Each test gets its own xdg_ folder, so setup_app works there and not in the data folder of the
  // user who runs the tests.
  void SetUp() override { ::setenv("XDG_DATA_HOME", xdg_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
  // This builds the path without creating it; a test that needs files there before setup_app must
  // create the folder first.
  fs::path data() const { return xdg_.path() / APP_IDENTIFIER; }
  TempDir xdg_;
};

TEST_F(SetupStep, FirstStartCreatesPrivateFoldersAndStartsUnlocked) {
  AppHandle app(DesktopServices{});
  ASSERT_TRUE(setup_app(app).ok());
  AppState* s = app.state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->projects_dir, data() / "projects");
  EXPECT_EQ(s->config_path, data() / "vlm_config.json");
  EXPECT_EQ(s->models_dir, data() / "local_models");
  EXPECT_TRUE(s->unlocked.load());
  // With no settings file there is no active model and escalation is off, so nothing is loaded.
  EXPECT_EQ(s->loaded_model.snapshot(), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(data().c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and keeps the permissions; 0700 gives access to
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((data() / "projects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(data() / "vlm_config.json"));  // nothing written
}

TEST_F(SetupStep, ReadsSettingsResetsUnfinishedDownloadsAndHonoursThePin) {
  fs::create_directories(data() / "local_models");
  write_file(data() / "vlm_config.json", R"({"active_local_model":"qwen3-vl-2b-q8","escalation_enabled":true})");
  // A manifest entry is either a plain state name or an object that carries the error text; both
  // forms are covered here.
  write_file(data() / "local_models" / "manifest.json",
             R"({"models":{"qwen3-vl-2b-q8":"Downloading","other":{"Error":"disk full"}}})");
  // This file is what makes the start differ from the first-start test: with it present, unlocked
  // is false after setup.
  write_file(data() / ".pin_hash", "$argon2id$...");
  AppHandle app(DesktopServices{});
  ASSERT_TRUE(setup_app(app).ok());
  AppState* s = app.state();
  EXPECT_FALSE(s->unlocked.load());
  auto config = s->vlm_config.snapshot();
  EXPECT_EQ(config.active_local_model, "qwen3-vl-2b-q8");
  EXPECT_TRUE(config.escalation_enabled);
  // The manifest is read again from the folder: the entry left at Downloading now counts as
  // NotDownloaded, while the failed one keeps its state and its text.
  auto manifest = read_manifest(s->models_dir);
  EXPECT_EQ(manifest["qwen3-vl-2b-q8"].kind, ModelStatus::Kind::NotDownloaded);
  EXPECT_EQ(manifest["other"].kind, ModelStatus::Kind::Error);
  EXPECT_EQ(manifest["other"].error, "disk full");
  EXPECT_EQ(s->loaded_model.snapshot(), nullptr);  // not downloaded: nothing is loaded
}

// With the tiny test model installed where a finished download leaves the catalogue model, the
// setup step really loads it: as the primary engine when it is the active model, as the
// escalation model when escalation is on; damaged weights load nothing and say so.
TEST_F(SetupStep, LoadsTheDownloadedModelAtStartUp) {
  // A fatal failure inside a helper returns from the helper only; this macro makes it end the test
  // too.
  ASSERT_NO_FATAL_FAILURE(tiny_model::expect_present());
  const std::string id = UPGRADE_MODEL_ID;
  const struct {
    const char* what;
    std::string config;
    bool damaged;
    std::string line;  // the one line the loading logs
  } cases[] = {
      {"active model", R"({"active_local_model":"qwen3-vl-2b-q8","escalation_enabled":false})", false,
       "auto-loaded local model: qwen3-vl-2b-q8"},
      {"escalation model", R"({"active_local_model":null,"escalation_enabled":true})", false,
       "auto-loaded escalation model: qwen3-vl-2b-q8"},
      {"damaged weights", R"({"active_local_model":"qwen3-vl-2b-q8","escalation_enabled":false})", true,
       "failed to load local model qwen3-vl-2b-q8: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own data folder, so data() must not be used in this loop: it still
    // points into the fixture's xdg_.
    TempDir xdg;
    ::setenv("XDG_DATA_HOME", xdg.path().c_str(), 1);
    const fs::path data_dir = xdg.path() / APP_IDENTIFIER;
    const fs::path models = data_dir / "local_models";
    const LocalModelSpec* spec = find_catalogue_model(id);
    ASSERT_NE(spec, nullptr);
    fs::create_directories(model_dir(models, id));
    for (const auto& file : spec->files) {
      // The file name in the catalogue decides which tiny file is copied: a name with "mmproj"
      // gets the projector, the others get the weights.
      const bool projector = file.file_name.find("mmproj") != std::string::npos;
      const fs::path target = model_file_path(models, id, file.file_name);
      fs::copy_file(projector ? tiny_model::projector() : tiny_model::weights(), target);
      // Cutting the weights to half their size damages them while the file still exists and the
      // manifest still says downloaded, so the failure comes from loading.
      if (c.damaged && !projector) fs::resize_file(target, fs::file_size(target) / 2);
    }
    // Without this entry the model would count as not downloaded and setup_app would load nothing,
    // as in the test before.
    ASSERT_TRUE(set_model_status(models, id, ModelStatus::downloaded()).ok());
    write_file(data_dir / "vlm_config.json", c.config);

    kardelo_test::LogCapture logged;
    AppHandle app(DesktopServices{});
    ASSERT_TRUE(setup_app(app).ok());
    const std::vector<std::string> lines = logged.lines();
    const auto model = app.state()->loaded_model.snapshot();
    EXPECT_EQ(model != nullptr, !c.damaged);
    std::size_t found = 0;
    // rfind with position 0 tests for a prefix, because the line for damaged weights goes on with
    // a cause that is not fixed here.
    for (const auto& line : lines) found += line.rfind(c.line, 0) == 0 ? 1 : 0;
    EXPECT_EQ(found, 1u) << logged.text();
  }
}

TEST_F(SetupStep, AModelsFolderThatCannotBeCreatedStopsStartUp) {
  fs::create_directories(data());
  // A regular file under the folder's name makes creating the folder fail whatever rights the test
  // runs with.
  write_file(data() / "local_models", "a file where the folder belongs");
  AppHandle app(DesktopServices{});
  auto r = setup_app(app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("failed to create models dir", 0), 0u) << r.message();
  // The handle has no state after the failed setup, so code that uses app.state() must not run
  // then.
  EXPECT_EQ(app.state(), nullptr);
}

TEST(LocalModelCommands, CatalogueSelectionAndDeactivation) {
  TempDir dir;
  AppHandle app(DesktopServices{});
  auto state = std::make_unique<AppState>();
  state->data_dir = dir.path();
  state->config_path = dir.path() / "vlm_config.json";
  state->models_dir = dir.path() / "local_models";
  // The active model is set in memory alone; the settings file does not exist until a command
  // stores it.
  state->vlm_config.lock()->active_local_model = "qwen3-vl-2b-q8";
  // The plain pointer is taken before the move, since ownership then passes to app, which must
  // outlive its use.
  AppState* s = state.get();
  app.manage(std::move(state));
  const CommandTable table = build_command_table();
  auto call = [&](const char* name, Json args = Json::object()) { return run_command(*table.find(name), app, args); };

  auto list = call("list_local_models");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0]["id"], "ppocr-v6");
  EXPECT_EQ(list.value[0]["state"], "Downloaded");
  EXPECT_EQ(list.value[1]["state"], "NotDownloaded");
  // The first key is checked because the order of keys in the answer is kept as built, with id in
  // front.
  EXPECT_EQ(list.value[1].begin().key(), "id");
  // The configured model has not been loaded, so the answer falls back to ppocr-v6.
  EXPECT_EQ(call("get_active_local_model_id").value, "ppocr-v6");  // configured but not loaded
  EXPECT_EQ(call("is_local_model_active").value, true);
  EXPECT_EQ(call("delete_local_model", {{"modelId", "ppocr-v6"}}).error_text(), "Model not found");
  // Deleting succeeds although no file of the model was ever put there.
  EXPECT_TRUE(call("delete_local_model", {{"modelId", "qwen3-vl-2b-q8"}}).ok);
  EXPECT_EQ(model_status(s->models_dir, "qwen3-vl-2b-q8").kind, ModelStatus::Kind::NotDownloaded);
  EXPECT_TRUE(call("deactivate_local_model").ok);
  EXPECT_EQ(s->vlm_config.snapshot().active_local_model, std::nullopt);
  // Reading the file back shows that the deactivation was stored as well as applied in memory.
  auto stored = parse_vlm_config(vxr_core::io::read_file(s->config_path).value());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->active_local_model, std::nullopt);
}

}  // namespace
}  // namespace zelvor_app
