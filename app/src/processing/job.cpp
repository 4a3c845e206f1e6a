#include "processing/job.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "decode/budget.h"
#include "lib/task_pool.h"
#include "preferences/preferences.h"
#include "processing/preprocess_task.h"
#include "processing/turned_image.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;
using vxr_core::shown;

namespace {

// The preprocessing workers shared by every run; each keeps its own face detector. They run
// at PREPROCESS_NICENESS, so the engine reading the photos already prepared (and the window)
// get the processors first and preprocessing takes the rest.
TaskPool& preprocess_pool() {
  static TaskPool pool("preprocess", PREPROCESS_WORKERS, PREPROCESS_NICENESS);
  return pool;
}

// A preprocessed photo waiting for its engine reading.
struct Prepared {
  std::size_t index = 0;
  std::optional<PreprocessedImage> image;
};

// Preprocessing of one run: at most `permits` photos at a time on the shared pool; finished
// photos are handed to the job thread in the order they finish.
class PreprocessStage {
 public:
  PreprocessStage(const ProcessingJob& job, JobCounters& counters, std::uint64_t permits)
      : job_(job), counters_(counters) {
    std::lock_guard<std::mutex> g(mutex_);
    for (std::uint64_t i = 0; i < permits && next_ < job_.image_paths.size(); ++i) submit_locked();
  }

  ~PreprocessStage() {
    std::unique_lock<std::mutex> lk(mutex_);
    idle_.wait(lk, [&] { return running_ == 0; });
  }

  Prepared next() {
    std::unique_lock<std::mutex> lk(mutex_);
    ready_cv_.wait(lk, [&] { return !ready_.empty(); });
    Prepared p = std::move(ready_.front());
    ready_.pop_front();
    return p;
  }

 private:
  void submit_locked() {
    const std::size_t index = next_++;
    ++running_;
    preprocess_pool().spawn([this, index] { work(index); });
  }

  void work(std::size_t index) {
    const fs::path& photo = job_.image_paths[index];
    std::optional<PreprocessedImage> result;
    try {
      result = job_.preprocess(photo);
    } catch (const std::exception& e) {
      vxr_core::log_error("preprocess task failed for %s: %s", shown(photo).c_str(), e.what());
    } catch (...) {
      vxr_core::log_error("preprocess task failed for %s: unknown failure", shown(photo).c_str());
    }
    // Counted inside the jobs lock, so two workers finishing together never publish their
    // counts out of order (the status would end one short of the photos preprocessed).
    if (AppState* state = job_.app ? job_.app->state() : nullptr) {
      auto jobs = state->jobs.lock();
      const std::uint64_t preprocessed = counters_.preprocessed.fetch_add(1) + 1;
      auto it = jobs->find(job_.project_id);
      if (it != jobs->end()) it->second.preprocessed = preprocessed;
    } else {
      counters_.preprocessed.fetch_add(1);
    }
    std::lock_guard<std::mutex> g(mutex_);
    ready_.push_back(Prepared{index, std::move(result)});
    if (next_ < job_.image_paths.size()) submit_locked();
    --running_;
    ready_cv_.notify_all();
    idle_.notify_all();
  }

  const ProcessingJob& job_;
  JobCounters& counters_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  std::condition_variable idle_;
  std::deque<Prepared> ready_;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
};

bool has_passport_data(const ResultRow& row) {
  auto number = row.find("passport_number");
  return (number != row.end() && !number->second.empty()) || row.count("mrz_raw") || row.count("mrz_validated");
}

std::string value_of(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// Runs `preprocess` on the shared preprocessing workers (each keeps its own face detector) and
// waits for it; none when it failed.
std::optional<PreprocessedImage> preprocess_on_pool(const PreprocessFn& preprocess, const fs::path& photo) {
  std::promise<std::optional<PreprocessedImage>> done;
  auto result = done.get_future();
  preprocess_pool().spawn([&] {
    std::optional<PreprocessedImage> image;
    try {
      image = preprocess(photo);
    } catch (const std::exception& e) {
      vxr_core::log_error("preprocess task failed for %s: %s", shown(photo).c_str(), e.what());
    } catch (...) {
      vxr_core::log_error("preprocess task failed for %s: unknown failure", shown(photo).c_str());
    }
    done.set_value(std::move(image));
  });
  return result.get();
}

// One engine reading (with its retries), holding its share of the process's full-size budget
// while it runs: a photo larger than the whole budget is then preprocessed with no reading beside
// it. The share is taken only around the reading, never while this thread waits for a
// preprocessing, so the budget's holders never wait for one another.
RecognitionResult read_within_budget(const ReadingArgs& args, RecognitionEngine& engine, Semaphore& vlm_semaphore,
                                     std::uint64_t vlm_permits, const RowMapper& map_row) {
  vxr_core::decode::DecodeBudget::Grant reading =
      vxr_core::decode::full_size_photo_budget().acquire(vxr_core::decode::ENGINE_READING_BYTES);
  return recognize_with_retry(args, engine, vlm_semaphore, vlm_permits, map_row);
}

// Makes `read` (a working image that was read and kept) the photo's working image at `pp_path`, so
// the page shows the image that was read; on a failure `read` is removed and the first stays.
void keep_as_working_image(const fs::path& read, const fs::path& pp_path) {
  std::error_code ec;
  fs::rename(read, pp_path, ec);
  if (ec) {
    vxr_core::log_warn("failed to keep the working image %s: %s", shown(read).c_str(), ec.message().c_str());
    fs::remove(read, ec);
  }
}

// Whether a reading of the turned working image is kept: a passport whose zone validates; and,
// when the reading as it stood found no document at all, any row (with no preprocessing guess the
// engine names a document only from what the page says: its zone or its title).
bool turned_reading_kept(const RecognitionResult& reading, bool any_row) {
  const auto* row = std::get_if<ResultRow>(&reading);
  if (!row) return false;
  return any_row || value_of(*row, "mrz_validated") == "true";
}

// Readings of the working image turned a quarter turn each way and half a turn (`turns_to_try`
// orders them), for a page that preprocessing left on its side or upside down: the orientation
// step turns a page by its zone band or its portrait, and a photo in which it finds neither (a
// small page on a table, a card) stays as it was taken; and the MRZ band locator can take the
// facing page's text block at the top edge for the zone and turn the page upside down. The first
// reading kept (`turned_reading_kept`) is the result, and its turned image then replaces the
// working image (the page shows the image that was read).
std::optional<RecognitionResult> read_turned(const ProcessingJob& job, const fs::path& photo,
                                             const PreprocessedImage& image, Semaphore& vlm_semaphore, bool any_row) {
  for (PageTurn turn : turns_to_try(image.pp_path)) {
    const std::optional<fs::path> turned =
        write_turned_image(image.pp_path, working_file_path(photo, TURNED_WORKING_IMAGE_EXTENSION), turn);
    if (!turned) return std::nullopt;
    const ReadingArgs args{photo, *turned, image.tmp_path, image.doc_class, image.score};
    RecognitionResult reading =
        read_within_budget(args, *job.primary_engine, vlm_semaphore, job.vlm_permits, job.map_row);
    if (turned_reading_kept(reading, any_row)) {
      keep_as_working_image(*turned, image.pp_path);
      return reading;
    }
    std::error_code ec;
    fs::remove(*turned, ec);
  }
  return std::nullopt;
}

// Whether a reading of the photo preprocessed again as turned is kept. Its class is
// preprocessing's guess from the turned photo (a red bar, a portrait, a zone band), and the engine
// falls back on that guess whatever the page says, so a turn that leaves the page upside down
// still gives a row of whatever its text yields. Kept is a passport whose zone validates, or a
// permit whose number and a date were read: a page read upside down or on its side gives neither.
bool guessed_reading_kept(const RecognitionResult& reading) {
  const auto* row = std::get_if<ResultRow>(&reading);
  if (!row) return false;
  if (value_of(*row, "mrz_validated") == "true") return true;
  const auto filled = [&](const char* key) { return !vxr_core::text::trim(value_of(*row, key)).empty(); };
  const bool dated = filled("taibaozheng_valid_from") || filled("taibaozheng_valid_until") || filled("date_of_birth");
  return row->count("taibaozheng_source") > 0 && filled("taibaozheng_number") && dated;
}

// Readings of the photo preprocessed again turned a quarter turn each way, for a photo in which no
// reading of the working image, as it stands or turned (`read_turned`), found a document. Those
// readings turn the working image only, whose class, orientation and crops were decided on the
// photo as taken, and the class rules judge a card's red bar only on a card standing upright: a
// card on its side whose portrait the face detector cannot find (faded, or too small in a photo
// of the card on a table) stays unclassed, and unless its title is read the engine names no
// document. A turn whose photo the chain cannot class either is not read (the reading of the
// turned working image stands for it); half a turn is not tried, since the cues of a photo upside
// down give the class of the photo as taken. The first reading kept (`guessed_reading_kept`) is
// the result, and its working image replaces the first one.
std::optional<RecognitionResult> read_preprocessed_turned(const ProcessingJob& job, const fs::path& photo,
                                                          const PreprocessedImage& image, Semaphore& vlm_semaphore) {
  if (!job.preprocess_turned) return std::nullopt;
  for (PageTurn turn : {PageTurn::QuarterClockwise, PageTurn::QuarterCounterClockwise}) {
    const std::optional<PreprocessedImage> turned =
        preprocess_on_pool([&](const fs::path& p) { return job.preprocess_turned(p, turn); }, photo);
    if (!turned) continue;
    if (turned->doc_class != vxr_core::preprocess::DocClass::Unknown) {
      const ReadingArgs args{photo, turned->pp_path, turned->tmp_path, turned->doc_class, turned->score};
      RecognitionResult reading =
          read_within_budget(args, *job.primary_engine, vlm_semaphore, job.vlm_permits, job.map_row);
      if (guessed_reading_kept(reading)) {
        keep_as_working_image(turned->pp_path, image.pp_path);
        return reading;
      }
    }
    std::error_code ec;
    fs::remove(turned->pp_path, ec);
  }
  return std::nullopt;
}

bool has_zone(const RecognitionResult& result) {
  const auto* row = std::get_if<ResultRow>(&result);
  return row && !vxr_core::text::trim(value_of(*row, "mrz_raw")).empty();
}

// The second reading of a passport whose zone the first reading missed or could not validate:
// the photo is preprocessed again without the enhancement chain, which on some scans breaks the
// zone's glyphs, and read by the same engine. The reading whose zone validates is kept, and its
// working image replaces the first one (the page shows the image that was read); otherwise,
// when neither reading found a zone-like line, the working image is read turned (`read_turned`),
// and failing that the first reading stands and the second image is removed.
RecognitionResult read_without_enhancement(const ProcessingJob& job, const fs::path& photo,
                                           const PreprocessedImage& first_image, RecognitionResult first,
                                           Semaphore& vlm_semaphore) {
  const std::optional<PreprocessedImage> plain = preprocess_on_pool(job.preprocess_plain, photo);
  std::optional<RecognitionResult> second;
  if (plain) {
    const ReadingArgs args{photo, plain->pp_path, plain->tmp_path, plain->doc_class, plain->score};
    second = read_within_budget(args, *job.primary_engine, vlm_semaphore, job.vlm_permits, job.map_row);
    if (const auto* row = std::get_if<ResultRow>(&*second); row && value_of(*row, "mrz_validated") == "true") {
      keep_as_working_image(plain->pp_path, first_image.pp_path);
      return *std::move(second);
    }
    std::error_code ec;
    fs::remove(plain->pp_path, ec);
  }
  if (!has_zone(first) && !(second && has_zone(*second))) {
    if (std::optional<RecognitionResult> turned = read_turned(job, photo, first_image, vlm_semaphore, false))
      return *std::move(turned);
  }
  return first;
}

// Finishes one preprocessed photo: its engine readings, the merge of its row and the progress.
// Sets `counted` once the photo's outcome is in the counters and published.
void process_prepared(const ProcessingJob& job, const Prepared& prepared, Semaphore& vlm_semaphore,
                      JobCounters& counters, std::vector<ResultRow>& unwritten, bool& counted) {
  const fs::path& photo = job.image_paths[prepared.index];
  if (!prepared.image) {
    // The preprocessing has logged the photo and the cause of its failure.
    counters.failed.fetch_add(1);
    counted = true;
    update_job_progress(*job.app, job.project_id, counters);
    return;
  }
  const PreprocessedImage& img = *prepared.image;
  const ReadingArgs args{photo, img.pp_path, img.tmp_path, img.doc_class, img.score};
  RecognitionResult outcome;
  try {
    outcome = read_within_budget(args, *job.primary_engine, vlm_semaphore, job.vlm_permits, job.map_row);
    if (const auto* row = std::get_if<ResultRow>(&outcome);
        row && job.preprocess_plain && should_read_without_enhancement(*row)) {
      outcome = read_without_enhancement(job, photo, img, std::move(outcome), vlm_semaphore);
    } else if (const auto* error = std::get_if<RecognitionError>(&outcome);
               error && error->kind == RecognitionError::Kind::NotTargetDocument) {
      // No document in the page as it stands: perhaps one on its side or upside down.
      if (std::optional<RecognitionResult> turned = read_turned(job, photo, img, vlm_semaphore, true)) {
        outcome = *std::move(turned);
      } else if (std::optional<RecognitionResult> again = read_preprocessed_turned(job, photo, img, vlm_semaphore)) {
        outcome = *std::move(again);
      }
    }
    if (job.escalation_engine) {
      if (const auto* row = std::get_if<ResultRow>(&outcome); row && should_escalate(*row)) {
        vxr_core::log_info("cascade: escalating %s to VLM for a second opinion", shown(photo).c_str());
        RecognitionResult second =
            read_within_budget(args, *job.escalation_engine, vlm_semaphore, job.vlm_permits, job.map_row);
        if (std::holds_alternative<ResultRow>(second)) outcome = std::move(second);
      }
    }
  } catch (const std::exception& e) {
    outcome = RecognitionError::other(e.what());
    vxr_core::log_error("processing task failed: %s", e.what());
  }
  remove_working_copy(img.tmp_path);

  if (const auto* error = std::get_if<RecognitionError>(&outcome)) {
    if (error->kind == RecognitionError::Kind::Other) {
      vxr_core::log_error("recognition failed for %s: %s", shown(photo).c_str(), error->text.c_str());
      counters.failed.fetch_add(1);
    } else {
      vxr_core::log_warn("photo %s skipped: the engine found no passport or travel permit in it", shown(photo).c_str());
      counters.skipped.fetch_add(1);
      if (job.record_skipped) job.record_skipped(photo);
    }
  } else {
    ResultRow& row = std::get<ResultRow>(outcome);
    if (needs_review(row)) counters.needs_review.fetch_add(1);
    unwritten.push_back(std::move(row));
    vxr_core::Status written;
    try {
      written = job.merge_rows(unwritten);
    } catch (const std::exception& e) {
      written = vxr_core::Error{e.what()};
    } catch (...) {
      written = vxr_core::Error{"unknown failure"};
    }
    if (written) {
      unwritten.clear();
    } else {
      vxr_core::log_error("project write failed for %s: %s", shown(photo).c_str(), written.message().c_str());
      counters.failed.fetch_add(1);
    }
  }
  counted = true;
  update_job_progress(*job.app, job.project_id, counters);
}

}  // namespace

bool should_read_without_enhancement(const ResultRow& row) {
  return row.count("passport_source") > 0 && value_of(row, "mrz_validated") != "true";
}

bool should_escalate(const ResultRow& row) {
  if (needs_review(row)) return true;
  if (row.empty() || !has_passport_data(row)) return false;
  auto it = row.find("mrz_validated");
  return it == row.end() || (it->second != "true" && it->second != "manual");
}

std::uint64_t preprocess_permits(unsigned processors) {
  std::uint64_t n = processors / 2;
  if (n < 2) n = 2;
  if (n > 4) n = 4;
  return n;
}

std::string completion_toast_body(std::uint64_t recognized, std::uint64_t needs_review, std::uint64_t failed) {
  std::string body = "共 " + std::to_string(recognized) + " 張，需複查 " + std::to_string(needs_review) + " 筆";
  if (failed > 0) body += "，" + std::to_string(failed) + " 張失敗";
  return body;
}

std::uint64_t recognized_count(std::uint64_t processed, std::uint64_t skipped, std::uint64_t failed) {
  std::uint64_t r = processed > skipped ? processed - skipped : 0;
  return r > failed ? r - failed : 0;
}

void update_job_progress(AppHandle& app, const std::string& project_id, JobCounters& counters) {
  AppState* state = app.state();
  if (!state) {
    counters.processed.fetch_add(1);
    return;
  }
  auto jobs = state->jobs.lock();
  const std::uint64_t processed = counters.processed.fetch_add(1) + 1;
  auto it = jobs->find(project_id);
  if (it == jobs->end()) return;
  it->second.processed = processed;
  it->second.skipped = counters.skipped.load();
  it->second.failed = counters.failed.load();
}

void run_processing_job(ProcessingJob job) {
  JobCounters counters;
  const std::uint64_t permits = preprocess_permits(std::thread::hardware_concurrency());
  Semaphore vlm_semaphore(job.vlm_permits);
  std::vector<ResultRow> unwritten;  // merged rows whose write failed; retried with the next row

  {
    PreprocessStage stage(job, counters, permits);
    for (std::size_t done = 0; done < job.image_paths.size(); ++done) {
      Prepared prepared = stage.next();
      const fs::path& photo = job.image_paths[prepared.index];
      // Whatever fails while one photo is finished (the merge, the progress, an allocation)
      // counts that photo as failed; the run goes on and ends its status as usual.
      bool counted = false;
      try {
        process_prepared(job, prepared, vlm_semaphore, counters, unwritten, counted);
      } catch (const std::exception& e) {
        vxr_core::log_error("processing of %s failed: %s", shown(photo).c_str(), e.what());
      } catch (...) {
        vxr_core::log_error("processing of %s failed: unknown failure", shown(photo).c_str());
      }
      if (!counted) {
        if (prepared.image) remove_working_copy(prepared.image->tmp_path);
        counters.failed.fetch_add(1);
        try {
          update_job_progress(*job.app, job.project_id, counters);
        } catch (...) {
          vxr_core::log_error("progress of %s could not be published", shown(photo).c_str());
        }
      }
    }
  }

  AppState* state = job.app->state();
  if (!state) return;
  const std::uint64_t processed = counters.processed.load();
  const std::uint64_t skipped = counters.skipped.load();
  const std::uint64_t failed = counters.failed.load();
  const std::uint64_t review = counters.needs_review.load();
  const std::uint64_t recognized = recognized_count(processed, skipped, failed);

  bool rerun = false;
  {
    auto jobs = state->jobs.lock();
    auto it = jobs->find(job.project_id);
    if (it != jobs->end()) it->second.status = "done";
    auto reruns = state->rerun_requests.lock();
    rerun = reruns->erase(job.project_id) > 0;
  }

  if (read_notifications_enabled(state->data_dir) && job.app->desktop().notify) {
    if (auto shown_ok = job.app->desktop().notify("辨識完成", completion_toast_body(recognized, review, failed));
        !shown_ok) {
      vxr_core::log_error("notification failed: %s", shown_ok.message().c_str());
    }
  }
  if (job.send_webhook) job.send_webhook(RunSummary{job.total, recognized, skipped, failed, review});
  if (rerun && job.restart) {
    if (auto again = job.restart(); !again) {
      vxr_core::log_error("[lan_server] rerun trigger failed for %s: %s", job.project_id.c_str(),
                          again.message().c_str());
      state->rerun_requests.lock()->insert(job.project_id);
    }
  }
}

vxr_core::Status spawn_processing_job(ProcessingJob job) {
  AppHandle* app = job.app;
  const std::string project_id = job.project_id;
  try {
    std::thread([job = std::move(job), app, project_id]() mutable {
      // The thread is detached: an exception leaving it would end the whole program. The run
      // then ends its status instead, so the project is never left "processing".
      try {
        run_processing_job(std::move(job));
        return;
      } catch (const std::exception& e) {
        vxr_core::log_error("recognition run of %s ended by a failure: %s", project_id.c_str(), e.what());
      } catch (...) {
        vxr_core::log_error("recognition run of %s ended by an unknown failure", project_id.c_str());
      }
      try {
        if (AppState* state = app ? app->state() : nullptr) {
          auto jobs = state->jobs.lock();
          if (auto it = jobs->find(project_id); it != jobs->end()) it->second.status = "done";
        }
      } catch (...) {
        // Nothing more can be done from here without ending the program.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return vxr_core::Error{std::string("無法啟動辨識執行緒：") + e.what()};
  }
  return {};
}

void remove_working_copy(const fs::path& tmp) {
  std::error_code ec;
  if (!fs::remove(tmp, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    vxr_core::log_warn("failed to remove temp file %s: %s", shown(tmp).c_str(), ec.message().c_str());
  }
}

}  // namespace zelvor_app
