#include "processing/start.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "common/file_pieces.h"
#include "common/log.h"
#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/ppocr_engine.h"
#include "engine/ppocr/resource_folder.h"
#include "engine_qwen/qwen_engine.h"
#include "inference/session_pool.h"
#include "local_model/manifest.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "processing/upload.h"
#include "project/merge.h"
#include "project/project_id.h"
#include "project/project_lock.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "project/skipped_photos.h"
#include "recognition/mapping.h"
#include "recognition/row_check_routines.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

// A stored photo by its name: jpg, jpeg or png, and not one of the working files.
bool is_photo_name(const std::string& name) {
  if (vxr_core::text::is_valid_utf8(name)) {
    const std::string lower = vxr_core::text::ascii_lower(name);
    if (lower.ends_with(".pp.jpg") || lower.ends_with(".tmp.jpg")) return false;
  }
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = vxr_core::text::ascii_lower(name.substr(dot + 1));
  return ext == "jpg" || ext == "jpeg" || ext == "png";
}

// The PP-OCR model folder: VXR_PPOCR_DIR, else <resources>/ppocr.
vxr_core::Result<fs::path> ppocr_model_dir() {
  if (const char* dir = std::getenv("VXR_PPOCR_DIR")) return fs::path(dir);
  auto resources = vxr_core::engine::ppocr::resource_folder();
  if (!resources.ok()) return vxr_core::Error{"無法定位資源目錄：" + resources.message()};
  return *resources / vxr_core::engine::ppocr::PPOCR_FOLDER;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Removes working copies that an interrupted run left behind; no run of the project is going on.
void remove_abandoned_working_copies(const fs::path& images) {
  std::error_code ec;
  for (fs::directory_iterator it(images, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (vxr_core::text::ascii_lower(name).ends_with(".tmp.jpg")) fs::remove(it->path(), ec);
  }
}

vxr_core::Result<std::shared_ptr<RecognitionEngine>> load_ppocr_engine() {
  auto dir = ppocr_model_dir();
  if (!dir.ok()) return dir.error();
  for (const char* file : {"det.onnx", "rec.onnx", "dict.json"}) {
    const fs::path p = *dir / file;
    if (!is_file(p)) {
      return vxr_core::Error{"PP-OCRv6 資產缺失：找不到 " + p.string() +
                             "（OCR 模型未隨應用程式打包）。請重新安裝完整版本。"};
    }
  }
  const std::string library = vxr_core::engine::ppocr::settle_ort_library_path(*dir);
  const bool library_found =
      (!library.empty() && is_file(library)) || is_file(*dir / vxr_core::engine::ppocr::ORT_LIBRARY_FILE);
  if (!library_found) {
    return vxr_core::Error{std::string("PP-OCRv6 執行庫缺失：找不到 ") + vxr_core::engine::ppocr::ORT_LIBRARY_FILE +
                           "（ONNX Runtime 未隨應用程式打包）。請重新安裝完整版本。"};
  }
  auto engine = vxr_core::engine::ppocr::PpocrEngine::load(*dir);
  if (!engine.ok()) return vxr_core::Error{"PP-OCRv6 模型載入失敗（" + dir->string() + "）：" + engine.message()};
  return std::shared_ptr<RecognitionEngine>(*engine);
}

// The engines of one run.
struct RunEngines {
  std::shared_ptr<RecognitionEngine> primary;
  std::shared_ptr<RecognitionEngine> escalation;  // the local model for second opinions, or none
};

// Whether the local model is wanted as the primary engine: VXR_ENGINE "qwen" or "ppocr" decides
// (exact bytes); otherwise a configured model other than the built-in engine.
bool local_model_wanted(AppState& state) {
  if (const char* engine = std::getenv("VXR_ENGINE")) {
    if (std::string(engine) == "qwen") return true;
    if (std::string(engine) == "ppocr") return false;
  }
  const auto active = state.vlm_config.snapshot().active_local_model;
  return active && *active != BUILTIN_ENGINE_ID;
}

// Chooses the run's engines. While a model is loaded, the run gets a worker pool of its own over
// it (one inference thread) and a vision-language engine around the pool: the only engine when
// the local model is wanted, otherwise the escalation engine beside PP-OCR. PP-OCR is not looked
// at when the local model reads everything.
vxr_core::Result<RunEngines> choose_engines(AppState& state) {
  const bool wanted = local_model_wanted(state);
  std::shared_ptr<LocalModel> model = state.loaded_model.snapshot();
  std::shared_ptr<RecognitionEngine> local;
  if (model) {
    auto pool = inference::LocalSessionPoolHandle::create({std::move(model)});
    if (!pool.ok()) return pool.error();
    local = engine_qwen::QwenEngine::over_pool(std::move(*pool));
  }
  if (wanted && local) return RunEngines{local, nullptr};
  auto ppocr = load_ppocr_engine();
  if (!ppocr.ok()) return ppocr.error();
  return RunEngines{*ppocr, wanted ? nullptr : local};
}

}  // namespace

vxr_core::Status merge_into_project(const fs::path& projects_dir, const std::string& project_id,
                                    const std::vector<ResultRow>& rows) {
  auto guard = vxr_core::project::project_lock(projects_dir, project_id);
  // Re-read under the lock so edits and deletions made during the run survive. A table that
  // exists but cannot be read, or not read whole (a header that is not the columns, as under
  // another key; a record that would be dropped), is not replaced: that would lose its rows.
  auto table = vxr_core::project::read_project_rows_for_rewrite(projects_dir, project_id);
  if (!table.ok()) return table.error();
  const auto names = recognition::chinese_name_merge();
  for (const auto& row : rows) vxr_core::project::merge_record(*table, row, vxr_core::project::random_row_id, names);
  return vxr_core::project::write_project_rows(projects_dir, project_id, *table);
}

std::vector<fs::path> collect_pending_images(const fs::path& projects_dir, const std::string& project_id) {
  std::set<std::string> listed;
  for (const auto& row : vxr_core::project::read_project_rows(projects_dir, project_id)) {
    auto it = row.find("source_files");
    if (it == row.end()) continue;
    std::size_t start = 0;
    for (;;) {
      const auto bar = it->second.find('|', start);
      listed.insert(
          vxr_core::text::trim(it->second.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }
  // Photos an earlier run found to be no document wait for the operator, not for a run.
  const std::set<std::string> not_documents = vxr_core::project::read_skipped_photos(projects_dir, project_id);
  std::vector<fs::path> pending;
  const fs::path images = projects_dir / project_id / "images";
  // An entry that cannot be listed is skipped; the other photos are still found.
  for (const auto& name : vxr_core::io::list_folder(images)) {
    if (!is_photo_name(name)) continue;
    const std::string as_text = vxr_core::text::is_valid_utf8(name) ? name : std::string();
    if (listed.count(as_text) || not_documents.count(as_text)) continue;
    pending.push_back(images / name);
  }
  return pending;
}

vxr_core::Result<std::uint64_t> start_processing(AppHandle& app, const std::string& project_id) {
  AppState* state = app.state();
  if (!state) return vxr_core::Error{"application state is not ready"};
  if (!state->unlocked.load()) return vxr_core::Error{"locked"};
  if (!vxr_core::project::is_valid_project_id(project_id)) return vxr_core::Error{"Invalid project ID"};
  std::error_code ec;
  const fs::path folder = state->projects_dir / project_id;
  if (!fs::exists(fs::symlink_status(folder, ec))) return vxr_core::Error{"Project not found"};

  auto images = collect_pending_images(state->projects_dir, project_id);
  if (images.empty()) return std::uint64_t{0};
  const std::uint64_t total = images.size();
  {
    auto jobs = state->jobs.lock();
    auto it = jobs->find(project_id);
    if (it != jobs->end() && it->second.status == "processing") {
      return vxr_core::Error{"此專案正在辨識中，請等待目前批次完成後再試"};
    }
    (*jobs)[project_id] = JobStatus{"processing", total, 0, 0, 0, 0};
  }
  remove_abandoned_working_copies(folder / "images");

  auto engines = choose_engines(*state);
  if (!engines.ok()) {
    state->jobs.lock()->erase(project_id);
    return engines.error();
  }

  ProcessingJob job;
  job.app = &app;
  job.projects_dir = state->projects_dir;
  job.project_id = project_id;
  job.image_paths = std::move(images);
  job.primary_engine = engines->primary;
  job.escalation_engine = engines->escalation;
  job.vlm_permits = 1;
  job.total = total;
  job.preprocess = [options = vxr_core::preprocess::PreprocessOptions{}](const fs::path& photo) {
    return preprocess_image_task(photo, options);
  };
  job.preprocess_plain =
      [options = without_enhancement_chain(vxr_core::preprocess::PreprocessOptions{})](const fs::path& photo) {
        return preprocess_image_task(photo, options, PLAIN_WORKING_IMAGE_EXTENSION);
      };
  job.preprocess_turned = [options = vxr_core::preprocess::PreprocessOptions{}](const fs::path& photo, PageTurn turn) {
    return preprocess_image_task(photo, options, TURNED_PREPROCESSED_IMAGE_EXTENSION, turn);
  };
  job.map_row = [](DocType type, const std::map<std::string, std::string>& fields,
                   const std::optional<std::pair<std::string, std::string>>& mrz, const std::string& file_name) {
    return recognition::map_engine_output(type, ResultRow(fields.begin(), fields.end()), mrz, file_name);
  };
  job.merge_rows = [projects_dir = state->projects_dir, project_id](const std::vector<ResultRow>& rows) {
    return merge_into_project(projects_dir, project_id, rows);
  };
  job.record_skipped = [projects_dir = state->projects_dir, project_id](const fs::path& photo) {
    const std::string name = photo.filename().string();
    if (auto recorded = vxr_core::project::record_skipped_photo(projects_dir, project_id, name); !recorded.ok()) {
      vxr_core::log_warn("cannot record %s as no document: %s", vxr_core::shown(name).c_str(),
                         recorded.message().c_str());
    }
  };
  job.restart = [&app, project_id] { return start_processing(app, project_id); };
  job.send_webhook = [&app, project_id](const RunSummary& s) { processing::announce_run_finished(app, project_id, s); };
  if (auto spawned = spawn_processing_job(std::move(job)); !spawned.ok()) {
    state->jobs.lock()->erase(project_id);
    return spawned.error();
  }
  return total;
}

}  // namespace zelvor_app

namespace zelvor_app::processing {

namespace {

std::mutex g_finished_mutex;
RunFinishedHook& finished_hook() {
  static RunFinishedHook hook;
  return hook;
}

}  // namespace

void set_run_finished_hook(RunFinishedHook hook) {
  std::lock_guard<std::mutex> g(g_finished_mutex);
  finished_hook() = std::move(hook);
}

void announce_run_finished(AppHandle& app, const std::string& project_id, const RunSummary& summary) {
  RunFinishedHook hook;
  {
    std::lock_guard<std::mutex> g(g_finished_mutex);
    hook = finished_hook();
  }
  if (hook) hook(app, project_id, summary);
}

}  // namespace zelvor_app::processing

namespace zelvor_app {

void register_processing_commands(CommandTable& table) {
  // Photos that arrive from the local network start (or queue) a run through the same routine.
  processing::set_start_processing_hook(
      [](AppHandle& app, const std::string& project_id) { return start_processing(app, project_id); });

  table.add({.name = "start_processing",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Refuse,
             .body = [](CommandCall& c) {
               auto queued = start_processing(c.app, c.args.text("projectId"));
               if (!queued.ok()) return Reply::failure(queued.message());
               Json answer;
               answer["total"] = *queued;
               return Reply::success(std::move(answer));
             }});
  table.add({.name = "count_pending_images",
             .params = {{"projectId", ArgKind::Text}},
             .uses_state = true,
             .lock = LockRule::Neutral,
             .neutral_answer = 0,
             .body = [](CommandCall& c) {
               const std::string& id = c.args.text("projectId");
               if (!vxr_core::project::is_valid_project_id(id)) return Reply::success(0);
               return Reply::success(collect_pending_images(c.state->projects_dir, id).size());
             }});
}

}  // namespace zelvor_app
