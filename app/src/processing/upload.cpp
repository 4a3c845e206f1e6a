#include "processing/upload.h"

#include <cstdio>
#include <mutex>

#include "project/project_id.h"
#include "project/project_list.h"
#include "project/scrambled_store.h"

namespace zelvor_app::processing {

namespace core = vxr_core::project;

namespace {

std::mutex g_hook_mutex;
StartProcessingHook& start_hook() {
  static StartProcessingHook hook;
  return hook;
}

Result<std::uint64_t> start_processing(AppHandle& app, const std::string& project_id) {
  StartProcessingHook hook;
  {
    std::lock_guard<std::mutex> g(g_hook_mutex);
    hook = start_hook();
  }
  if (!hook) return Error{"recognition is not available in this build"};
  return hook(app, project_id);
}

Result<UploadOutcome> import_batch(AppState& state, const std::string& project_id,
                                   std::vector<core::PendingPhoto> photos) {
  if (!state.unlocked.load()) return Error{"locked"};
  if (!core::is_valid_project_id(project_id)) return Error{"Invalid project ID"};
  return core::import_photos(state.projects_dir, project_id, std::move(photos), core::system_random());
}

}  // namespace

void set_start_processing_hook(StartProcessingHook hook) {
  std::lock_guard<std::mutex> g(g_hook_mutex);
  start_hook() = std::move(hook);
}

Result<UploadOutcome> upload_files(AppState& state, const std::string& project_id,
                                   const std::vector<std::string>& paths) {
  std::vector<core::PendingPhoto> photos;
  photos.reserve(paths.size());
  for (const auto& path : paths) {
    photos.push_back({core::desktop_extension(path), [path]() -> std::optional<std::string> {
                        auto bytes = core::read_plain_file(path);
                        if (!bytes.ok()) return std::nullopt;
                        return std::move(*bytes);
                      }});
  }
  return import_batch(state, project_id, std::move(photos));
}

Result<LanUploadResult> import_uploaded_images(AppHandle& app, const std::string& project_id,
                                               std::vector<UploadedImage> images) {
  AppState* state = app.state();
  if (!state) return Error{"state not managed"};
  std::vector<core::PendingPhoto> photos;
  photos.reserve(images.size());
  for (auto& image : images) {
    auto bytes = std::make_shared<std::string>(std::move(image.bytes));
    photos.push_back({core::lan_extension(image.extension), [bytes]() -> std::optional<std::string> {
                        return std::move(*bytes);
                      }});
  }
  images.clear();
  auto outcome = import_batch(*state, project_id, std::move(photos));
  if (!outcome.ok()) return outcome.error();
  LanUploadResult result{*outcome, false};
  if (outcome->uploaded == 0) return result;

  bool queued = false;
  {
    auto jobs = state->jobs.lock();
    auto it = jobs->find(project_id);
    if (it != jobs->end() && it->second.status == "processing") {
      state->rerun_requests.lock()->insert(project_id);
      queued = true;
    }
  }
  if (!queued) {
    auto started = start_processing(app, project_id);
    if (!started.ok()) {
      std::fprintf(stderr, "[lan_server] schedule trigger failed for %s: %s\n", project_id.c_str(),
                   started.message().c_str());
      state->rerun_requests.lock()->insert(project_id);
    }
  }

  std::string name;
  for (const auto& info : core::read_project_list(state->projects_dir)) {
    if (info.id == project_id) {
      name = info.name;
      break;
    }
  }
  Json payload;
  payload["projectId"] = project_id;
  payload["projectName"] = name;
  payload["skipped"] = result.outcome.skipped;
  payload["uploaded"] = result.outcome.uploaded;
  try {
    app.emit("lan-upload-scheduled", payload);
  } catch (...) {
    // A failure to reach the pages does not undo the import.
  }
  result.scheduled = true;
  return result;
}

}  // namespace zelvor_app::processing
