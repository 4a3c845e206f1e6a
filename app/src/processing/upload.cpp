#include "processing/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/file_pieces.h"
#include "common/log.h"
#include "project/project_id.h"
#include "project/project_list.h"
#include "project/scrambled_store.h"
#include "text/unicode.h"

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

// Why a desktop path cannot be imported, by the metadata of what it names: a text for the
// operator, or empty when it may be imported (or cannot be examined at all: it then counts
// nowhere, as an unreadable file).
std::string refusal_for(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return "無法匯入 " + vxr_core::shown(path) + "：不是一般檔案";
  if (static_cast<std::uint64_t>(st.st_size) > MAX_UPLOAD_FILE_BYTES) {
    return "無法匯入 " + vxr_core::shown(path) + "：檔案超過 128 MiB";
  }
  return {};
}

// The first path of `paths` that is refused, by stat(2) alone (nothing is opened).
std::string first_refusal(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (auto why = refusal_for(st, path); !why.empty()) return why;
  }
  return {};
}

// The bytes of the regular file at `path`: opened without blocking (a FIFO put in its place
// never waits for a writer), checked with fstat on that descriptor, and read through it, at most
// MAX_UPLOAD_FILE_BYTES (a file that grows past it while being read is refused). None when it
// cannot be opened or read, or is refused.
std::optional<std::string> read_regular_file(const std::string& path) {
  vxr_core::io::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  if (auto why = refusal_for(st, path); !why.empty()) {
    vxr_core::log_warn("upload_files skipped %s", why.c_str());
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > MAX_UPLOAD_FILE_BYTES) {
      vxr_core::log_warn("upload_files skipped %s: it grew past 128 MiB while being read",
                         vxr_core::shown(path).c_str());
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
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
  if (!state.unlocked.load()) return Error{"locked"};
  if (!core::is_valid_project_id(project_id)) return Error{"Invalid project ID"};
  // Refused paths are answered before anything is stored, so the answer never hides a partial
  // import.
  if (auto why = first_refusal(paths); !why.empty()) return Error{why};
  std::vector<core::PendingPhoto> photos;
  photos.reserve(paths.size());
  for (const auto& path : paths) {
    photos.push_back({core::desktop_extension(path), [path] { return read_regular_file(path); }});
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
    photos.push_back(
        {core::lan_extension(image.extension), [bytes]() -> std::optional<std::string> { return std::move(*bytes); }});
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
      vxr_core::log_error("[lan_server] schedule trigger failed for %s: %s", project_id.c_str(),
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
