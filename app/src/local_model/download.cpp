/*
 * Brings a model's files from a source to disk, one after another, and records the result in the
 * manifest. download_local_model looks the id up, claims it in the state's download set and
 * chooses the source; download_model_files then marks the model Downloading, skips files whose
 * digest already matches and hands the others to fetch_file. There the HTTP client's callbacks
 * write into a PartFile, which is closed, checked and renamed in that order. Errors of the run
 * meet in one place that stores their text as the model's status.
 */
#include "local_model/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/atomic_file.h"
#include "lib/json.h"
#include "local_model/http_client.h"
#include "local_model/manifest.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

std::mutex& source_override_mutex() {
  static std::mutex m;
  return m;
}

// Read or written only with source_override_mutex held; empty means that the catalogue source is
// used.
std::optional<ModelDownloadSource>& source_override() {
  static std::optional<ModelDownloadSource> source;
  return source;
}

// The file being received: "<file>.part", opened on the first chunk, removed unless it is
// renamed over the final name.
class PartFile {
 public:
  explicit PartFile(const fs::path& final_path) : final_(final_path), part_(final_path.string() + ".part") {}
  // Also runs when open was never called, so a part file left under this name by an earlier run is
  // removed too. The result of unlink is ignored because there may be no file.
  ~PartFile() {
    if (!kept_) ::unlink(part_.path().c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  vxr_core::Status open() { return part_.open(); }
  vxr_core::Status write(std::string_view bytes) { return part_.append(bytes); }
  // Flushes and closes the received file so its check reads what is on disk.
  vxr_core::Status finish() { return part_.finish(); }

  // Renames the checked file over the final name: a reader or a mapping of the old file keeps
  // the old content, and the final name never shows a partial file.
  vxr_core::Status install() {
    const std::string what = "cannot rename " + part_.path().string() + " to";
    if (vxr_core::io::fault_injected(vxr_core::io::FaultPoint::Rename, final_))
      return vxr_core::io::errno_error(what, final_, EIO);
    if (::rename(part_.path().c_str(), final_.c_str()) != 0) return vxr_core::io::errno_error(what, final_, errno);
    kept_ = true;
    return {};
  }

  const fs::path& path() const { return part_.path(); }

 private:
  fs::path final_;
  vxr_core::io::StreamingFile part_;
  bool kept_ = false;
};

// Fetches one file into place. Answers the download error that ends the run, or nothing.
std::optional<ModelDownloadError> fetch_file(ModelHttpClient& client, const std::string& url, const fs::path& path,
                                             const ModelFileSpec& file, LocalModelProgress progress,
                                             const std::function<void(const LocalModelProgress&)>& emit) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return ModelDownloadError::io(vxr_core::io::describe_errno("cannot create", path.parent_path(), ec.value()));

  PartFile part(path);
  ModelHttpBody body;
  body.start = [&](std::optional<std::uint64_t> announced) -> vxr_core::Status {
    // An announced length of 0 counts as unknown. With a catalogue size of 500, an announcement of
    // 520 gives a total of 520, while 0 or none gives 500. The figure only feeds the progress
    // events; the digest decides whether the file is complete.
    progress.bytes_total = announced && *announced > 0 ? *announced : file.size_bytes;
    progress.bytes_downloaded = 0;
    return part.open();
  };
  body.chunk = [&](std::string_view chunk) -> vxr_core::Status {
    if (auto written = part.write(chunk); !written) return written;
    progress.bytes_downloaded += chunk.size();
    emit(progress);
    return {};
  };
  if (auto failed = client.get(url, body)) {
    // A callback that could not open or write the part file is a disk error; a failure of the
    // request itself is a network error.
    return failed->from_body ? ModelDownloadError::io(failed->error.message)
                             : ModelDownloadError::network(failed->error.message);
  }
  if (auto finished = part.finish(); !finished) return ModelDownloadError::io(finished.message());
  if (auto wrong = verify_file_sha256(part.path(), file.sha256)) return wrong;
  if (auto installed = part.install(); !installed) return ModelDownloadError::io(installed.message());
  return std::nullopt;
}

// Marks the running download of a model for as long as it lives.
class DownloadClaim {
 public:
  DownloadClaim(AppState& state, std::string id) : state_(state), id_(std::move(id)) {
    // insert answers false in second when the id is already there, and this object then owns
    // nothing. The destructor erases only what was claimed, so a refused second start cannot clear
    // the mark of the download still running.
    claimed_ = state_.downloads.lock()->insert(id_).second;
  }
  ~DownloadClaim() {
    if (claimed_) state_.downloads.lock()->erase(id_);
  }
  DownloadClaim(const DownloadClaim&) = delete;
  DownloadClaim& operator=(const DownloadClaim&) = delete;
  bool claimed() const { return claimed_; }

 private:
  AppState& state_;
  std::string id_;
  bool claimed_ = false;
};

}  // namespace

Json progress_json(const LocalModelProgress& p) {
  Json j = Json::object();
  j["model_id"] = p.model_id;
  j["file_index"] = p.file_index;
  j["total_files"] = p.total_files;
  j["bytes_downloaded"] = p.bytes_downloaded;
  j["bytes_total"] = p.bytes_total;
  return j;
}

ModelDownloadSource hub_download_source(const LocalModelSpec& spec) {
  return ModelDownloadSource{MODEL_HUB_BASE, spec.files, false};
}

void override_model_download_source_for_tests(std::optional<ModelDownloadSource> source) {
  std::lock_guard<std::mutex> g(source_override_mutex());
  source_override() = std::move(source);
}

vxr_core::Status download_model_files(const fs::path& models_dir, const std::string& model_id,
                                      const ModelDownloadSource& source,
                                      const std::function<void(const LocalModelProgress&)>& progress,
                                      long timeout_seconds) {
  auto client = ModelHttpClient::create(ModelHttpOptions{timeout_seconds, source.allow_loopback_http});
  if (!client) return client.error();

  auto run = [&]() -> std::optional<ModelDownloadError> {
    if (auto marked = set_model_status(models_dir, model_id, ModelStatus::downloading()); !marked) {
      return ModelDownloadError::io(marked.message());
    }
    const std::uint64_t n = source.files.size();
    for (std::uint64_t i = 0; i < n; ++i) {
      const ModelFileSpec& file = source.files[i];
      const fs::path path = model_file_path(models_dir, model_id, file.file_name);
      const LocalModelProgress base{model_id, i, n, 0, file.size_bytes};
      std::error_code ec;
      // verify_file_sha256 answers nothing on a match, hence the negation. A file that is present
      // but wrong is fetched again and stays in place until the rename replaces it. An error from
      // exists counts as absent.
      if (fs::exists(path, ec) && !verify_file_sha256(path, file.sha256)) {
        LocalModelProgress done = base;
        done.bytes_downloaded = file.size_bytes;
        progress(done);
        continue;
      }
      const std::string url = source.hub_base + file.repo + "/resolve/main/" + file.file_name;
      if (auto failed = fetch_file(*client, url, path, file, base, progress)) return failed;
    }
    if (auto marked = set_model_status(models_dir, model_id, ModelStatus::downloaded()); !marked) {
      return ModelDownloadError::io(marked.message());
    }
    return std::nullopt;
  };

  if (auto failed = run()) {
    // The result of the manifest write below is ignored: the caller needs the reason the download
    // failed, not a second error from recording it.
    const std::string text = failed->message();
    (void)set_model_status(models_dir, model_id, ModelStatus::failed(text));
    return vxr_core::Error{text};
  }
  return {};
}

vxr_core::Status download_local_model(AppHandle& app, AppState& state, const std::string& model_id) {
  const LocalModelSpec* spec = find_catalogue_model(model_id);
  if (!spec) return vxr_core::Error{"Model not found"};
  // Lives until the return, and so for the whole blocking download. The manifest is not consulted
  // here, so a Downloading status left by a process that ended does not block a new start.
  DownloadClaim claim(state, model_id);
  if (!claim.claimed()) return vxr_core::Error{DOWNLOAD_ALREADY_RUNNING_TEXT};
  ModelDownloadSource source = hub_download_source(*spec);
  {
    // The override is copied whole, with its files and its loopback switch, and the lock ends with
    // this block so that it is not held during the download.
    std::lock_guard<std::mutex> g(source_override_mutex());
    if (source_override()) source = *source_override();
  }
  return download_model_files(state.models_dir, model_id, source, [&app](const LocalModelProgress& p) {
    app.emit(LOCAL_MODEL_PROGRESS_EVENT, progress_json(p));
  });
}

}  // namespace zelvor_app
