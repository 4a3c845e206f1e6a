// The two importers of photos: `upload_files` (paths chosen on the desktop) and
// `import_uploaded_images` (photos posted by a phone over the LAN). Both run the store's batch
// import (vxr_core::project::import_photos); they differ in the extension of the stored names,
// and the LAN import schedules recognition afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "project/photo_import.h"

namespace zelvor_app::processing {

using vxr_core::project::UploadOutcome;

// Largest file upload_files takes: far above any photo, and small enough that reading it never
// holds the command thread for long.
inline constexpr std::uint64_t MAX_UPLOAD_FILE_BYTES = 128ull * 1024 * 1024;

// One photo posted from a phone: the extension text sent with it and its bytes.
struct UploadedImage {
  std::string extension;
  std::string bytes;
};

// A desktop file that was neither stored nor skipped as a duplicate: its file name as given (the
// last part of the path) and why, in Traditional Chinese for the operator.
struct RefusedFile {
  std::string name;
  std::string reason;
};

// The answer of upload_files: the batch's counts and the files it refused, in the order given.
struct DesktopUploadOutcome {
  std::uint64_t uploaded = 0;
  std::uint64_t skipped = 0;
  std::vector<RefusedFile> refused;
};

// The reasons given for refused files.
inline constexpr const char* REFUSED_NOT_FOUND = "找不到檔案";
inline constexpr const char* REFUSED_NO_PERMISSION = "沒有讀取權限";
inline constexpr const char* REFUSED_PATH_TOO_LONG = "路徑過長";
inline constexpr const char* REFUSED_PATH_HOLDS_NUL = "路徑含有無效的字元";
inline constexpr const char* REFUSED_NOT_ABSOLUTE = "不是完整路徑";
inline constexpr const char* REFUSED_EMPTY = "檔案是空的";
inline constexpr const char* REFUSED_UNREADABLE = "無法讀取檔案";
inline constexpr const char* REFUSED_TOO_LARGE = "檔案超過 128 MiB";
inline constexpr const char* REFUSED_NOT_STORED = "無法存入專案";

struct LanUploadResult {
  UploadOutcome outcome;
  bool scheduled = false;  // true exactly when outcome.uploaded > 0
};

// Starts a recognition run of a project and answers the number of images queued, or the error
// text. The recognition pipeline installs its start_processing here; until it does, starting
// fails with "recognition is not available in this build".
using StartProcessingHook = std::function<Result<std::uint64_t>(AppHandle& app, const std::string& project_id)>;
void set_start_processing_hook(StartProcessingHook hook);

// upload_files: imports the files at `paths` (the stored extension is the path's own, "jpg" when
// it has none). A path that holds a NUL byte or is not absolute, one that cannot be read (missing,
// no permission, too long), an empty file and a file whose write fails are counted nowhere and
// answered in `refused`, each with one log line naming the path and the cause. Only regular files are taken: each is
// opened without blocking and read through the descriptor it was checked on, so a FIFO or a
// device never holds the command thread. Errors: "locked", "Invalid project ID", then, before
// anything is stored, a path that names something other than a regular file or a file over
// MAX_UPLOAD_FILE_BYTES (the text names the path), then "Project not found", or the system's
// text when `images` cannot be created. A file that changes into such a thing between that
// check and its reading counts nowhere (one warning line). Runs to its end on the calling
// thread. Thread-safe.
Result<DesktopUploadOutcome> upload_files(AppState& state, const std::string& project_id,
                                          const std::vector<std::string>& paths);

// import_uploaded_images: imports `images` (consumed) like upload_files, with the LAN extension
// rule, then, when something was stored: queues the project in rerun_requests when its run is
// "processing" (jobs lock, then rerun_requests lock), else calls the start hook (a failure is the
// standard-error line "[lan_server] schedule trigger failed for <id>: <err>" and queues the id);
// then emits "lan-upload-scheduled" {projectId, projectName, skipped, uploaded}. Errors as
// upload_files. Runs on the calling thread (a blocking worker of the LAN server). Thread-safe.
Result<LanUploadResult> import_uploaded_images(AppHandle& app, const std::string& project_id,
                                               std::vector<UploadedImage> images);

}  // namespace zelvor_app::processing
