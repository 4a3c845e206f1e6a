// The model download: fetches every file of a catalogue model from the model hub into the
// model's folder, checks each against its SHA-256 digest, reports progress to the pages with
// `local-model-progress` events and records the outcome in the manifest.
//
// Files already present and correct are not fetched again. A file is received into
// "<file>.part", checked, and only then renamed over its final name, so an interrupted or wrong
// transfer never touches an earlier complete file (nor one that a loaded model maps). One
// download per model at a time: a second start while one runs is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lib/app_handle.h"
#include "lib/json.h"
#include "local_model/catalogue.h"

namespace zelvor_app {

// The model hub's base address; a file's address is this, its repo, "/resolve/main/" and its
// file name.
inline constexpr const char* MODEL_HUB_BASE = "https://huggingface.co/";
// The total time limit of one file's request, from its start to the end of its body.
inline constexpr long MODEL_DOWNLOAD_TIMEOUT_SECONDS = 3600;
inline constexpr const char* LOCAL_MODEL_PROGRESS_EVENT = "local-model-progress";
// The answer to a second download of a model whose download is running.
inline constexpr const char* DOWNLOAD_ALREADY_RUNNING_TEXT = "此模型正在下載中，請等待目前的下載完成後再試";

// The payload of one `local-model-progress` event.
struct LocalModelProgress {
  std::string model_id;
  std::uint64_t file_index = 0;  // 0-based position of the current file
  std::uint64_t total_files = 0;
  std::uint64_t bytes_downloaded = 0;  // bytes of the current file written so far
  std::uint64_t bytes_total = 0;       // expected size of the current file
};

// {"model_id", "file_index", "total_files", "bytes_downloaded", "bytes_total"} in this order.
Json progress_json(const LocalModelProgress& p);

// Where a download fetches a model's files from and what it checks them against.
struct ModelDownloadSource {
  std::string hub_base;              // ends with "/"
  std::vector<ModelFileSpec> files;  // in download order
  bool allow_loopback_http = false;  // plain http to a loopback test server
};

// The program's source for a catalogue model: MODEL_HUB_BASE over https, the catalogue files.
ModelDownloadSource hub_download_source(const LocalModelSpec& spec);

// Test-only seam: while set, `download_local_model` fetches from this source instead of the hub
// (any model id). Only tests call it; nothing in the program does. Thread-safe.
void override_model_download_source_for_tests(std::optional<ModelDownloadSource> source);

// Downloads the files of `model_id` from `source` into the models folder, one after another,
// emitting one progress event per received chunk (and one per file found already correct).
// Manifest: Downloading at the start, Downloaded at the end, or Error with the failure's text.
// Fails with the client's description when the client cannot be built (manifest untouched),
// else with the ModelDownloadError message. Runs on the calling thread, blocking; does not
// check for a concurrent download of the same model (the caller does).
vxr_core::Status download_model_files(const std::filesystem::path& models_dir, const std::string& model_id,
                                      const ModelDownloadSource& source,
                                      const std::function<void(const LocalModelProgress&)>& progress,
                                      long timeout_seconds = MODEL_DOWNLOAD_TIMEOUT_SECONDS);

// The body of `start_model_download`: "Model not found" for an id outside the catalogue (no
// event, manifest untouched); DOWNLOAD_ALREADY_RUNNING_TEXT while a download of the model runs
// (also while the model is being deleted it waits for the deletion); otherwise
// `download_model_files` from the hub with events emitted through `app`. Blocking.
vxr_core::Status download_local_model(AppHandle& app, AppState& state, const std::string& model_id);

}  // namespace zelvor_app
