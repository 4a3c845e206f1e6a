#include "processing/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/file_pieces.h"
#include "common/log.h"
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

// At most this much of a path goes into a log line or an answer: a path of megabytes is cut.
constexpr std::size_t SHOWN_PATH_BYTES = 512;
constexpr std::size_t SHOWN_NAME_BYTES = 255;

std::string shown_path(const std::string& path) { return vxr_core::shown(path, SHOWN_PATH_BYTES); }

// The file name of a path as given: the text after its last "/" (the whole path when it ends in
// "/").
std::string given_name(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1);
  return vxr_core::shown(name, SHOWN_NAME_BYTES);
}

// Why one desktop file was refused: the reason the operator reads and the cause for the log.
struct Refusal {
  std::string reason;
  std::string cause;
};

Refusal refusal_for_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return {REFUSED_NOT_FOUND, std::strerror(err)};
    case EACCES:
    case EPERM:
      return {REFUSED_NO_PERMISSION, std::strerror(err)};
    case ENAMETOOLONG:
      return {REFUSED_PATH_TOO_LONG, std::strerror(err)};
    default:
      return {REFUSED_UNREADABLE, std::strerror(err)};
  }
}

// A path that cannot be taken as it stands: a NUL byte would cut it short (another file would be
// read), and a relative one would be read from the program's working folder.
std::optional<Refusal> refusal_of_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Refusal{REFUSED_PATH_HOLDS_NUL, "the path holds a NUL byte"};
  if (path.empty() || path.front() != '/') return Refusal{REFUSED_NOT_ABSOLUTE, "the path is not absolute"};
  return std::nullopt;
}

// Why a desktop path cannot be imported, by the metadata of what it names: a text for the
// operator, or empty when it may be imported (or cannot be examined at all: it is then refused
// when it is read).
std::string refusal_for(const struct stat& st, const std::string& path) {
  if (!S_ISREG(st.st_mode)) return "無法匯入 " + vxr_core::shown(path) + "：不是一般檔案";
  if (static_cast<std::uint64_t>(st.st_size) > MAX_UPLOAD_FILE_BYTES) {
    return "無法匯入 " + vxr_core::shown(path) + "：檔案超過 128 MiB";
  }
  return {};
}

// The first path of `paths` that is refused, by stat(2) alone (nothing is opened). Paths that
// cannot be taken as they stand are left to the per-file refusals.
std::string first_refusal(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (refusal_of_path(path)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (auto why = refusal_for(st, path); !why.empty()) return why;
  }
  return {};
}

// The bytes of the regular file at `path`: opened without blocking (a FIFO put in its place
// never waits for a writer), checked with fstat on that descriptor, and read through it, at most
// MAX_UPLOAD_FILE_BYTES (a file that grows past it while being read is refused). None when it
// cannot be opened or read, or is refused; `why` then says why.
std::optional<std::string> read_regular_file(const std::string& path, Refusal& why) {
  if (auto bad = refusal_of_path(path)) {
    why = std::move(*bad);
    return std::nullopt;
  }
  vxr_core::io::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    why = refusal_for_errno(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    why = refusal_for_errno(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = {"不是一般檔案", "it is no longer a regular file"};
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > MAX_UPLOAD_FILE_BYTES) {
    why = {REFUSED_TOO_LARGE, "it is larger than 128 MiB"};
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = refusal_for_errno(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > MAX_UPLOAD_FILE_BYTES) {
      why = {REFUSED_TOO_LARGE, "it grew past 128 MiB while being read"};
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

Result<DesktopUploadOutcome> upload_files(AppState& state, const std::string& project_id,
                                          const std::vector<std::string>& paths) {
  if (!state.unlocked.load()) return Error{"locked"};
  if (!core::is_valid_project_id(project_id)) return Error{"Invalid project ID"};
  // Refused paths are answered before anything is stored, so the answer never hides a partial
  // import.
  if (auto why = first_refusal(paths); !why.empty()) return Error{why};
  // Filled by each photo's reader when the batch reaches it; the batch runs on this thread.
  std::vector<Refusal> read_refusals(paths.size());
  std::vector<core::PendingPhoto> photos;
  photos.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    photos.push_back({core::desktop_extension(paths[i]),
                      [&path = paths[i], &why = read_refusals[i]] { return read_regular_file(path, why); }});
  }
  auto outcome = import_batch(state, project_id, std::move(photos));
  if (!outcome.ok()) return outcome.error();
  DesktopUploadOutcome answer{outcome->uploaded, outcome->skipped, {}};
  for (const auto& refused : outcome->refused) {
    const std::string& path = paths[refused.index];
    Refusal why;
    switch (refused.why) {
      case core::PhotoRefusal::Unreadable:
        why = read_refusals[refused.index];
        break;
      case core::PhotoRefusal::Empty:
        why = {REFUSED_EMPTY, "the file is empty"};
        break;
      case core::PhotoRefusal::NotStored:
        why = {REFUSED_NOT_STORED, {}};  // the store has logged the failed write and its cause
        break;
    }
    if (!why.cause.empty())
      vxr_core::log_warn("upload_files refused %s: %s", shown_path(path).c_str(), why.cause.c_str());
    answer.refused.push_back({given_name(path), std::move(why.reason)});
  }
  return answer;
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
