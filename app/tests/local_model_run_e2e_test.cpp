// The local model in the real program: the tiny random-weight model installed in a temporary
// data folder as the downloadable catalogue model (its files under the catalogue's names, the
// manifest saying Downloaded, as a finished download leaves them), then activated, switched on
// for escalation and used in recognition runs driven over HTTP as the pages drive them. The
// model's answers are random; the tests look at which images reach it and at the program staying
// whole, never at what it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "composition/setup.h"
#include "kardelo_test/temp_dir.h"
#include "kardelo_test/test_host_process.h"
#include "local_model/catalogue.h"
#include "local_model/manifest.h"
#include "processing/job.h"
#include "support/documents.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;
using Json = nlohmann::ordered_json;

const std::string MODEL_ID = zelvor_app::UPGRADE_MODEL_ID;
const std::string BUILTIN_ID = zelvor_app::BUILTIN_ENGINE_ID;
const std::string CASCADE_LINE = "cascade: escalating ";

fs::path data_dir_of(const fs::path& xdg) { return xdg / zelvor_app::APP_IDENTIFIER; }
fs::path models_dir_of(const fs::path& xdg) { return data_dir_of(xdg) / "local_models"; }

// Puts the tiny model where a finished download of the catalogue model leaves its files and
// records it as Downloaded through the program's own manifest writer.
void install_tiny_model(const fs::path& xdg) {
  const zelvor_app::LocalModelSpec* spec = zelvor_app::find_catalogue_model(MODEL_ID);
  ASSERT_NE(spec, nullptr);
  const fs::path models = models_dir_of(xdg);
  fs::create_directories(zelvor_app::model_dir(models, MODEL_ID));
  for (const auto& file : spec->files) {
    const bool projector = file.file_name.find("mmproj") != std::string::npos;
    fs::copy_file(projector ? tiny_model::projector() : tiny_model::weights(),
                  zelvor_app::model_file_path(models, MODEL_ID, file.file_name), fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(zelvor_app::set_model_status(models, MODEL_ID, zelvor_app::ModelStatus::downloaded()).ok());
}

fs::path weights_path(const fs::path& xdg) {
  const zelvor_app::LocalModelSpec* spec = zelvor_app::find_catalogue_model(MODEL_ID);
  for (const auto& file : spec->files) {
    if (file.file_name.find("mmproj") == std::string::npos) {
      return zelvor_app::model_file_path(models_dir_of(xdg), MODEL_ID, file.file_name);
    }
  }
  return {};
}

std::string write_photo(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The log lines of `text` that start with `prefix` after their level ("info: …"), from the first
// character of `from` on, without the level.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix, std::size_t from = 0) {
  std::vector<std::string> found;
  std::istringstream in(text.substr(std::min(from, text.size())));
  for (std::string line; std::getline(in, line);) {
    for (const char* level : {"debug: ", "info: ", "warn: ", "error: "}) {
      if (line.rfind(level, 0) == 0 && line.compare(std::strlen(level), prefix.size(), prefix) == 0) {
        found.push_back(line.substr(std::strlen(level)));
      }
    }
  }
  return found;
}

// The photos named in the escalation lines, by file name.
std::set<std::string> escalated_photos(const std::string& log, std::size_t from) {
  std::set<std::string> names;
  for (const auto& line : lines_starting(log, CASCADE_LINE, from)) {
    const std::string path =
        line.substr(CASCADE_LINE.size(), line.find(" to VLM for a second opinion") - CASCADE_LINE.size());
    names.insert(fs::path(path).filename().string());
  }
  return names;
}

struct RunOutcome {
  Json status;
  Json rows;
};

// Creates a project, uploads `photos`, runs a recognition over them and waits for its end.
RunOutcome run_recognition(const TestHostProcess& host, const std::vector<std::string>& photos) {
  auto created = host.invoke("create_project", Json{{"name", "本機模型批次"}});
  EXPECT_TRUE(created.ok) << created.raw;
  const std::string id = created.value["id"].get<std::string>();
  auto uploaded = host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", photos}});
  EXPECT_TRUE(uploaded.ok) << uploaded.raw;
  auto started = host.invoke("start_processing", Json{{"projectId", id}});
  EXPECT_TRUE(started.ok) << started.raw;
  RunOutcome run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  for (;;) {
    auto status = host.invoke("get_status", Json{{"projectId", id}});
    EXPECT_TRUE(status.ok) << status.raw;
    run.status = status.value;
    if (run.status["status"] == "done" || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  auto results = host.invoke("get_results", Json{{"projectId", id}});
  EXPECT_TRUE(results.ok) << results.raw;
  run.rows = results.value;
  return run;
}

std::set<std::string> split_sources(const std::string& sources) {
  std::set<std::string> names;
  std::istringstream in(sources);
  for (std::string name; std::getline(in, name, '|');) {
    if (!name.empty()) names.insert(name);
  }
  return names;
}

kardelo_test::Person lin() { return {"LIN", "MEI LING", "林美玲", "312345678", "850715", 'F', "320308", "A123456789"}; }
kardelo_test::Person chen() {
  return {"CHEN", "YI TING", "陳怡婷", "398765432", "920101", 'F', "301231", "B223456789"};
}

TEST(LocalModelEndToEnd, ActivationLoadsTheInstalledModelAndAnswersItsId) {
  tiny_model::expect_present();
  struct Case {
    std::string name;
    std::function<void(const fs::path& xdg)> install;
    std::string refusal;  // empty: activation succeeds
  };
  const Case cases[] = {
      {"intact files", [](const fs::path& xdg) { install_tiny_model(xdg); }, ""},
      // Loading really reads the weights: a cut-off file cannot be brought up.
      {"damaged weights",
       [](const fs::path& xdg) {
         install_tiny_model(xdg);
         fs::resize_file(weights_path(xdg), fs::file_size(weights_path(xdg)) / 2);
       },
       "Failed to load model into memory"},
      {"files without a finished download",
       [](const fs::path& xdg) {
         install_tiny_model(xdg);
         ASSERT_TRUE(
             zelvor_app::set_model_status(models_dir_of(xdg), MODEL_ID, zelvor_app::ModelStatus::not_downloaded())
                 .ok());
       },
       "Model not downloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir xdg;
    c.install(xdg.path());
    TestHostProcess host(xdg.path());
    EXPECT_EQ(host.invoke("get_active_local_model_id").value, BUILTIN_ID);
    const auto activated = host.invoke("activate_local_model", Json{{"modelId", MODEL_ID}});
    if (c.refusal.empty()) {
      EXPECT_TRUE(activated.ok) << activated.raw;
      EXPECT_EQ(host.invoke("get_active_local_model_id").value, MODEL_ID);
      // The primary engine keeps its model when escalation is switched off.
      EXPECT_TRUE(host.invoke("set_escalation_enabled", Json{{"enabled", false}}).ok);
      EXPECT_EQ(host.invoke("get_active_local_model_id").value, MODEL_ID);
      EXPECT_TRUE(host.invoke("deactivate_local_model").ok);
      EXPECT_EQ(host.invoke("get_active_local_model_id").value, BUILTIN_ID);
    } else {
      EXPECT_FALSE(activated.ok);
      EXPECT_EQ(activated.value, c.refusal);
      EXPECT_EQ(host.invoke("get_active_local_model_id").value, BUILTIN_ID);
    }
  }
}

TEST(LocalModelEndToEnd, EscalationSendsOnlyTheDoubtfulImagesToTheModel) {
  tiny_model::expect_present();
  TempDir xdg, photos, logs;
  install_tiny_model(xdg.path());
  const fs::path log = logs.path() / "stderr.txt";
  // PP-OCR reads every image first; the model is only the second reader.
  TestHostProcess host(xdg.path(), {"VXR_ENGINE=ppocr"}, log);
  const std::vector<std::string> files = {
      // A zone that validates: a clean reading unless a name disagrees.
      write_photo(photos.path(), "whole.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin()))),
      // Passport data without a readable zone: always doubtful.
      write_photo(photos.path(), "zoneless.jpg",
                  kardelo_test::jpeg_of(kardelo_test::without_zone(kardelo_test::passport_page_of(chen())))),
      // No document at all: no row, never escalated.
      write_photo(photos.path(), "blank.jpg",
                  kardelo_test::jpeg_of(cv::Mat(600, 800, CV_8UC3, cv::Scalar(200, 200, 200)))),
  };

  // Switching escalation on loads the downloaded model; the primary engine stays PP-OCR.
  ASSERT_TRUE(host.invoke("set_escalation_enabled", Json{{"enabled", true}}).ok);
  EXPECT_EQ(host.invoke("get_escalation_enabled").value, true);
  EXPECT_EQ(host.invoke("get_active_local_model_id").value, BUILTIN_ID);
  const RunOutcome run = run_recognition(host, files);
  ASSERT_EQ(run.status["status"], "done") << run.status.dump();
  EXPECT_EQ(run.status["processed"], 3) << run.status.dump();

  // The random model gives no usable second reading, so every row is PP-OCR's: the rows that
  // the escalation rule picks are exactly the photos the model was asked about.
  std::set<std::string> doubtful, clean;
  for (const auto& row : run.rows) {
    zelvor_app::ResultRow map;
    for (const auto& [key, value] : row.items()) {
      if (value.is_string()) map[key] = value.get<std::string>();
    }
    for (const auto& name : split_sources(row.value("source_files", ""))) {
      (zelvor_app::should_escalate(map) ? doubtful : clean).insert(name);
    }
  }
  const std::string text = read_text(log);
  const std::set<std::string> escalated = escalated_photos(text, 0);
  EXPECT_EQ(escalated, doubtful) << text;
  EXPECT_FALSE(escalated.empty()) << "the zoneless passport is doubtful\n" << run.rows.dump(1);
  // Every photo is accounted for: escalated, clean, or without a row (skipped or failed).
  EXPECT_EQ(escalated.size() + clean.size() + run.status["skipped"].get<std::size_t>() +
                run.status["failed"].get<std::size_t>(),
            files.size())
      << run.status.dump() << run.rows.dump(1);
  for (const auto& name : clean) EXPECT_EQ(escalated.count(name), 0u) << name;

  // Switching escalation off unloads the model: the same doubtful photo is no longer escalated.
  ASSERT_TRUE(host.invoke("set_escalation_enabled", Json{{"enabled", false}}).ok);
  const std::size_t before = read_text(log).size();
  const RunOutcome again = run_recognition(host, {files[1]});
  ASSERT_EQ(again.status["status"], "done") << again.status.dump();
  EXPECT_EQ(again.status["processed"], 1);
  EXPECT_TRUE(escalated_photos(read_text(log), before).empty()) << read_text(log).substr(before);
}

TEST(LocalModelEndToEnd, WithTheModelAsPrimaryEngineEveryImageGoesToIt) {
  tiny_model::expect_present();
  TempDir xdg, photos, logs, no_ppocr;
  install_tiny_model(xdg.path());
  const fs::path log = logs.path() / "stderr.txt";
  // Without PP-OCR's files a run can only read with the model.
  TestHostProcess host(xdg.path(), {"VXR_ENGINE=qwen", "VXR_PPOCR_DIR=" + no_ppocr.path().string()}, log);
  const std::vector<std::string> files = {
      write_photo(photos.path(), "passport.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin()))),
      (photos.path() / "stripes.jpg").string(),
  };
  tiny_model::write_image(files[1], 640, 480, 3);

  // No model loaded: the run falls back to PP-OCR, whose files are missing here.
  {
    auto created = host.invoke("create_project", Json{{"name", "無模型"}});
    ASSERT_TRUE(created.ok);
    const std::string id = created.value["id"].get<std::string>();
    ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {files[0]}}}).ok);
    auto started = host.invoke("start_processing", Json{{"projectId", id}});
    EXPECT_FALSE(started.ok) << started.raw;
    EXPECT_NE(started.value.get<std::string>().find("det.onnx"), std::string::npos) << started.raw;
  }

  // Escalation loads the model; VXR_ENGINE makes it the only reader.
  ASSERT_TRUE(host.invoke("set_escalation_enabled", Json{{"enabled", true}}).ok);
  const RunOutcome run = run_recognition(host, files);
  ASSERT_EQ(run.status["status"], "done") << run.status.dump();
  EXPECT_EQ(run.status["total"], 2);
  EXPECT_EQ(run.status["processed"], 2) << run.status.dump();
  const std::string text = read_text(log);
  EXPECT_TRUE(lines_starting(text, CASCADE_LINE).empty()) << "the primary engine is never its own escalation";
  // Whatever the random answers were, each photo ended as a row, a skip or a failure the engine
  // explains, and the program is still serving.
  for (const auto& line : lines_starting(text, "recognition failed for ")) {
    const std::string reason = line.substr(line.find(": ") + 2);
    const bool from_model =
        reason.rfind("detect: ", 0) == 0 || reason.rfind("passport", 0) == 0 || reason.rfind("taibaozheng", 0) == 0;
    EXPECT_TRUE(from_model) << line;
  }
  const int recognized = 2 - run.status["failed"].get<int>() - run.status["skipped"].get<int>();
  EXPECT_LE(static_cast<int>(run.rows.size()), recognized) << run.rows.dump(1);
  for (const auto& row : run.rows) EXPECT_TRUE(row.is_object()) << row.dump();
  EXPECT_TRUE(host.invoke("auth_status").ok);
}

}  // namespace
