// One recognition run of one project: preprocessing of its pending photos on the shared pool of
// preprocessing workers (a few at a time per run), engine readings one at a time on the run's
// own job thread, the merge of each recognised row into the project's table, progress in
// AppState.jobs, and the notices at the end of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "lib/app_handle.h"
#include "processing/recognize.h"
#include "processing/turned_image.h"

namespace zelvor_app {

// The two working files of one photo and preprocessing's class guess.
struct PreprocessedImage {
  std::filesystem::path tmp_path;  // <stem>.tmp.jpg, the plain copy of the stored photo
  std::filesystem::path pp_path;   // <stem>.pp.jpg, the working image
  vxr_core::preprocess::DocClass doc_class = vxr_core::preprocess::DocClass::Unknown;
  float score = 0.0f;
};

// Removes a plain working copy (<stem>.tmp.jpg). A copy that is already gone is fine; any other
// failure is one warning line. Thread-safe.
void remove_working_copy(const std::filesystem::path& tmp);

// Turns one stored photo into its working files; none when anything failed, after logging one
// line with the photo and the cause (the run counts the photo failed and adds no line of its
// own). Runs on a preprocessing worker; must be safe to call from several threads at once.
using PreprocessFn = std::function<std::optional<PreprocessedImage>(const std::filesystem::path& photo)>;

// Turns one stored photo into its working files as `preprocess` does, with the decoded photo first
// turned by the given quarter turn; none when anything failed. Same threading rules.
using TurnedPreprocessFn =
    std::function<std::optional<PreprocessedImage>(const std::filesystem::path& photo, PageTurn turn)>;

// Merges rows into the project's table on disk: under the project's lock, re-reads data.csv,
// merges each row in order and rewrites the file. An error leaves data.csv as it was.
using MergeWriter = std::function<vxr_core::Status(const std::vector<ResultRow>& rows)>;

struct JobCounters {
  std::atomic<std::uint64_t> preprocessed{0};
  std::atomic<std::uint64_t> processed{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> needs_review{0};
};

struct ProcessingJob {
  AppHandle* app = nullptr;
  std::filesystem::path projects_dir;
  std::string project_id;
  std::vector<std::filesystem::path> image_paths;
  std::shared_ptr<RecognitionEngine> primary_engine;
  std::shared_ptr<RecognitionEngine> escalation_engine;  // the cascade's second opinion, or none
  std::uint64_t vlm_permits = 1;
  std::uint64_t total = 0;

  PreprocessFn preprocess;
  // Makes the working image again without the enhancement chain (the other steps as before) and
  // under a name of its own, for the second reading of a passport whose zone the chain may have
  // broken; when neither reading found a zone-like line, the working image is also read turned
  // a quarter turn each way and half a turn. Unset: no second reading.
  PreprocessFn preprocess_plain;
  // Makes the working image again from the photo turned a quarter turn (every step judging the
  // turned photo: its class, orientation and crops) under a name of its own, for a photo in which
  // no reading of the working image, as it stands or turned, found a document: a card whose
  // portrait the face detector cannot find is classed by its red bar only when the card stands
  // upright. Unset: no such reading.
  TurnedPreprocessFn preprocess_turned;
  RowMapper map_row;
  MergeWriter merge_rows;
  // Remembers a photo the engine found to be no passport or travel permit, so that later runs
  // leave it to the operator. Unset: nothing is remembered.
  std::function<void(const std::filesystem::path& photo)> record_skipped;
  // Starts a new run of the project (the rerun after LAN photos); answers its error text.
  std::function<vxr_core::Result<std::uint64_t>()> restart;
  // Hands the summary to the completion webhook.
  std::function<void(const RunSummary&)> send_webhook;
};

// Whether the local vision-language model reads a recognised photo again: the row needs
// review, or it carries passport data (a passport number, or the keys mrz_raw or
// mrz_validated) whose MRZ is neither "true" nor "manual".
bool should_escalate(const ResultRow& row);

// Whether a recognised photo is read once more from a working image made without the
// enhancement chain: a passport reading (the row names its passport_source) whose zone is
// missing or failed its checks (mrz_validated other than "true").
bool should_read_without_enhancement(const ResultRow& row);

// Threads of the preprocessing pool shared by every run (each run uses at most its permits).
inline constexpr unsigned PREPROCESS_WORKERS = 4;
// Niceness of the preprocessing threads: the engine's threads and the window run before them
// whenever both want a processor. (A whole run over 40 phone photos on eight processors: 10 %
// less time per photo than at the engine's priority.)
inline constexpr int PREPROCESS_NICENESS = 10;

// Permits of the preprocessing semaphore for `processors` logical processors: half of them,
// at least 2 and at most 4 (0, unknown, gives 2).
std::uint64_t preprocess_permits(unsigned processors);

// "共 {recognized} 張，需複查 {review} 筆" and, when failed > 0, "，{failed} 張失敗".
std::string completion_toast_body(std::uint64_t recognized, std::uint64_t needs_review, std::uint64_t failed);

// recognized = processed − skipped − failed, each subtraction stopping at 0.
std::uint64_t recognized_count(std::uint64_t processed, std::uint64_t skipped, std::uint64_t failed);

// Adds 1 to `processed` and publishes processed, skipped and failed into the project's
// JobStatus, reading the counters inside the jobs lock so the status never lags behind them.
void update_job_progress(AppHandle& app, const std::string& project_id, JobCounters& counters);

// Runs the whole job on the calling thread and returns when the run has ended. A photo whose
// finishing throws (its merge, its progress) counts as failed, with one error line, and the run
// goes on.
void run_processing_job(ProcessingJob job);

// Starts `run_processing_job` on a thread of its own; nothing waits for it. Should the run still
// end by an exception, it is logged and the project's status set to "done" (never left
// "processing"). Answers the error "無法啟動辨識執行緒：<reason>" when no thread can be started
// (the job is then dropped).
vxr_core::Status spawn_processing_job(ProcessingJob job);

}  // namespace zelvor_app
