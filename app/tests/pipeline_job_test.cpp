// The logic of a recognition run with a scripted engine and scripted preprocessing: retries,
// reclassification, the cascade rule, the counters and the notices at the end of a run.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "common/atomic_file.h"
#include "common/log.h"
#include "kardelo_test/log_capture.h"
#include "kardelo_test/temp_dir.h"
#include "kardelo_test/wait.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"

namespace zelvor_app {
namespace {

using vxr_core::engine::EngineOutput;
using vxr_core::engine::EngineResult;
using Fields = std::map<std::string, std::string>;

// An application whose data folder is a temporary folder of its own.
struct AppInTempFolder {
  // Members are built in this order and destroyed in reverse, so the folder outlives the
  // application that works in it, and `services` exists before `app` is built from it.
  kardelo_test::TempDir data;
  DesktopServices services;
  AppHandle app{services};
  // The state gets its data folder before the handle takes it over, so no code that reaches the
  // state through `app` can see it without one.
  AppInTempFolder() {
    auto state = std::make_unique<AppState>();
    state->data_dir = data.path();
    app.manage(std::move(state));
  }
};

// Answers recognize() from a script keyed by the photo's working image; records every call.
class ScriptedEngine : public RecognitionEngine {
 public:
  // Replaces whatever was still queued for this image. The key must match, character for
  // character, the path string that the run later passes to recognize().
  void script(const std::string& pp, std::vector<EngineResult> answers) {
    std::lock_guard<std::mutex> g(m_);
    scripts_[pp] = std::deque<EngineResult>(answers.begin(), answers.end());
  }
  // Photos of a run may be read from different threads, so the record and the queues change under
  // one lock. The call is recorded before the script is looked at, which means that a reading
  // nobody expected still shows up in the count.
  EngineResult recognize(const std::string& image_path, const std::string&, std::uint8_t detected, float,
                         std::uint8_t forced) override {
    std::lock_guard<std::mutex> g(m_);
    calls.push_back({image_path, detected, forced});
    // operator[] creates an empty queue for an image that was never scripted, so an unscripted
    // reading takes the same path as a used-up script: an ordinary failure, not a crash.
    auto& q = scripts_[image_path];
    if (q.empty()) return RecognitionError::other("no script left");
    EngineResult r = q.front();
    q.pop_front();
    return r;
  }
  struct Call {
    std::string image;
    std::uint8_t detected;
    std::uint8_t forced;
  };
  // Public and read without the lock; tests look at it only after the call or run under test has
  // returned.
  std::vector<Call> calls;

 private:
  std::mutex m_;
  std::map<std::string, std::deque<EngineResult>> scripts_;
};

EngineResult output(DocType type, Fields fields) { return EngineOutput{std::nullopt, std::move(fields), type}; }

// The mapping of this test: the engine's fields become the row, plus the photo's name.
ResultRow map_fields(DocType, const Fields& fields, const std::optional<std::pair<std::string, std::string>>&,
                     const std::string& file_name) {
  ResultRow row(fields.begin(), fields.end());
  // Set after the copy, so the photo's name wins over a `source_files` field that the engine might
  // have delivered.
  row["source_files"] = file_name;
  return row;
}

// None of these files exists. The scripted engine uses the path only as a key, so scripts for name
// "a" are registered under "/p/images/a.pp.jpg". The document class given here is the one later
// expected to reach the engine as `detected` 1.
ReadingArgs args_for(const std::string& name) {
  return ReadingArgs{"/p/images/" + name + ".jpg", "/p/images/" + name + ".pp.jpg", "/p/images/" + name + ".tmp.jpg",
                     vxr_core::preprocess::DocClass::TaibaoZheng, 0.5f};
}

// Up to three attempts are made, and the text of the last failure is what remains: "a", "b", "c"
// ends with "c". The answer that there is no such document is final at whatever attempt it comes,
// so "a" followed by it makes two calls, and a row scripted behind it is not fetched.
TEST(RecognizeWithRetry, RetriesFailuresButNotAnAbsentDocument) {
  const auto other = [](const char* t) { return EngineResult(RecognitionError::other(t)); };
  const EngineResult not_target = RecognitionError::not_target();
  const EngineResult row = output(DocType::Taibaozheng, {{"taibaozheng_number", "12345678"}});
  struct Case {
    const char* name;
    std::vector<EngineResult> script;
    std::size_t calls;
    std::string expect;  // "row", "not-target" or the failure text
  };
  const Case cases[] = {
      {"row at once", {row}, 1, "row"},
      {"two failures then a row", {other("a"), other("b"), row}, 3, "row"},
      {"three failures", {other("a"), other("b"), other("c")}, 3, "c"},
      {"failure then absent document", {other("a"), not_target}, 2, "not-target"},
      {"absent document at once", {not_target, row}, 1, "not-target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    engine.script("/p/images/a.pp.jpg", c.script);
    // With a single permit, one that is not given back leaves zero available after the call. The
    // check below therefore covers the row, the failure and the absent document alike.
    Semaphore sem(1);
    RecognitionResult r = recognize_with_retry(args_for("a"), engine, sem, 1, map_fields);
    EXPECT_EQ(engine.calls.size(), c.calls);
    EXPECT_EQ(sem.available(), 1u);
    if (c.expect == "row") {
      EXPECT_TRUE(std::holds_alternative<ResultRow>(r));
    } else if (c.expect == "not-target") {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).kind, RecognitionError::Kind::NotTargetDocument);
    } else {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).text, c.expect);
    }
  }
}

// A passport reading is repeated when its passport number, trimmed, has 8 digits, its zone is
// neither validated nor accepted as "manual", and no zone text was read; a zone text of blanks
// counts as none. A permit reading is repeated when its number is 9 digits. An 8-digit permit
// number, one with a letter behind it, and an identity card are left alone.
TEST(RecognizeDocument, ContradictingNumbersAreReadAgainAsTheOtherType) {
  struct Case {
    const char* name;
    DocType first_type;
    Fields first;
    // The value the second call must carry as `forced`: 1 after a passport reading, 0 after a
    // permit reading.
    int forced_again;  // -1: no second reading
  };
  const Case cases[] = {
      {"8-digit id and 8-digit passport",
       DocType::Passport,
       {{"id_number", "12345678"}, {"passport_number", "87654321"}, {"mrz_validated", "false"}},
       1},
      {"9-digit passport number", DocType::Passport, {{"id_number", "12345678"}, {"passport_number", "312345678"}}, -1},
      {"validated manually",
       DocType::Passport,
       {{"id_number", "12345678"}, {"passport_number", "87654321"}, {"mrz_validated", "manual"}},
       -1},
      {"validated", DocType::Passport, {{"id_number", "12345678"}, {"mrz_validated", "true"}}, -1},
      {"no id, spaced 8-digit passport", DocType::Passport, {{"passport_number", " 87654321 "}}, 1},
      {"a failed zone with an 8-digit document number",
       DocType::Passport,
       {{"id_number", "12345678"},
        {"passport_number", "87654321"},
        {"mrz_validated", "false"},
        {"mrz_raw", "P<TWN|8765"}},
       -1},
      {"an empty zone text", DocType::Passport, {{"passport_number", "87654321"}, {"mrz_raw", " "}}, 1},
      {"permit with 9-digit number", DocType::Taibaozheng, {{"taibaozheng_number", "123456789"}}, 0},
      {"permit with 8-digit number", DocType::Taibaozheng, {{"taibaozheng_number", "12345678"}}, -1},
      {"permit with 8 digits and a letter", DocType::Taibaozheng, {{"taibaozheng_number", "12345678A"}}, -1},
      {"identity card", DocType::IdCard, {{"passport_number", "87654321"}}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEngine engine;
    // The forced code and the numeric value of DocType are taken to be the same, so the scripted
    // second answer has the type that was forced. Without a second reading the value is not used.
    const DocType again_type = c.forced_again >= 0 ? static_cast<DocType>(c.forced_again) : DocType::Passport;
    // A second answer is scripted even for cases that must not use it. An unwanted second reading
    // then succeeds and is seen through its `marker`, where a missing script would only have
    // looked like a failed reading.
    engine.script("/p/images/a.pp.jpg",
                  {output(c.first_type, c.first),
                   output(again_type, {{"marker", "second"}, {"field_corrected", "passport_id_swapped"}})});
    RecognitionResult r = recognize_document(args_for("a"), engine, map_fields);
    ASSERT_TRUE(std::holds_alternative<ResultRow>(r));
    const ResultRow& row = std::get<ResultRow>(r);
    // This has to stop the case when it fails, because calls[1] is accessed below for cases with a
    // second reading.
    ASSERT_EQ(engine.calls.size(), c.forced_again >= 0 ? 2u : 1u);
    // The first reading forces no type of its own choice: it passes 4, which differs from both
    // codes used for a second reading, along with the class found in preprocessing.
    EXPECT_EQ(engine.calls[0].forced, 4);
    EXPECT_EQ(engine.calls[0].detected, 1);
    if (c.forced_again >= 0) {
      EXPECT_EQ(engine.calls[1].forced, c.forced_again);
      EXPECT_EQ(row.at("marker"), "second");
      // The second reading came with "passport_id_swapped" in this field; the note about the
      // changed type has to be written after the row is mapped, or the engine's value would
      // remain.
      EXPECT_EQ(row.at("field_corrected"), "doc_type_reclassified");
    } else {
      EXPECT_EQ(row.count("marker"), 0u);
    }
  }
}

// The 8-digit passport number triggers the second reading, which finds no document. That answer is
// not retried, hence exactly two calls, and the first row comes back without a correction note,
// since nothing was corrected.
TEST(RecognizeDocument, AFailedSecondReadingKeepsTheFirstRow) {
  ScriptedEngine engine;
  engine.script("/p/images/a.pp.jpg",
                {output(DocType::Passport, {{"passport_number", "87654321"}}), RecognitionError::not_target()});
  RecognitionResult r = recognize_document(args_for("a"), engine, map_fields);
  ASSERT_TRUE(std::holds_alternative<ResultRow>(r));
  EXPECT_EQ(std::get<ResultRow>(r).count("field_corrected"), 0u);
  EXPECT_EQ(engine.calls.size(), 2u);
}

// A review flag counts only when it is exactly "1"; "yes" and " 1" do not. A row escalates when it
// needs review, or when it holds passport data whose `mrz_validated` is neither "true" nor
// "manual", compared with case, so "TRUE" escalates. The mere presence of `mrz_raw`, even empty,
// makes it passport data; a permit row without flags stays.
TEST(ReviewAndCascade, FlagsAndPassportDataDecide) {
  struct Case {
    ResultRow row;
    bool review;
    bool escalate;
  };
  const Case cases[] = {
      {{{"name_review", "0"}, {"field_review", ""}, {"doc_type_review", "1"}}, true, true},
      {{{"name_review", "yes"}}, false, false},
      {{{"name_review", " 1"}}, false, false},
      {{{"passport_number", "312345678"}, {"mrz_validated", "true"}}, false, false},
      {{{"passport_number", "312345678"}, {"mrz_validated", "manual"}}, false, false},
      {{{"passport_number", "312345678"}, {"mrz_validated", "false"}}, false, true},
      {{{"passport_number", "312345678"}, {"mrz_validated", "TRUE"}}, false, true},
      {{{"passport_number", "312345678"}}, false, true},
      {{{"mrz_raw", ""}}, false, true},
      {{{"taibaozheng_number", "12345678"}}, false, false},
      {{{"taibaozheng_number", "12345678"}, {"field_review", "1"}}, true, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the row itself, as JSON, identifies the failing one.
    SCOPED_TRACE(Json(c.row).dump());
    EXPECT_EQ(needs_review(c.row), c.review);
    EXPECT_EQ(should_escalate(c.row), c.escalate);
  }
}

TEST(RunArithmetic, PermitsToastAndRecognizedCount) {
  // The expected values follow half the argument, rounded down and held between 2 and 4: 5 gives
  // 2, 7 gives 3, and 16 gives 4 where half would be 8. An argument of 0 still yields 2, so work
  // can always proceed.
  const std::pair<unsigned, std::uint64_t> permits[] = {{0, 2}, {1, 2}, {4, 2}, {5, 2},
                                                        {6, 3}, {7, 3}, {8, 4}, {16, 4}};
  for (auto [n, p] : permits) EXPECT_EQ(preprocess_permits(n), p) << n;
  EXPECT_EQ(completion_toast_body(7, 3, 2), "共 7 張，需複查 3 筆，2 張失敗");
  // With no failures the last clause is left out altogether, while the review count is shown even
  // when it is 0.
  EXPECT_EQ(completion_toast_body(5, 0, 0), "共 5 張，需複查 0 筆");
  EXPECT_EQ(recognized_count(10, 1, 2), 7u);
  // 3 - 2 - 2 would wrap around to a huge number in unsigned arithmetic; the count stops at 0
  // instead. The next line does the same with one operand alone larger than the total.
  EXPECT_EQ(recognized_count(3, 2, 2), 0u);
  EXPECT_EQ(recognized_count(1, 5, 0), 0u);
}

// A whole run: 10 photos; 1 fails preprocessing, 1 fails recognition, 1 is no document,
// 3 need review; the rows go through the merge writer and the notices follow.
TEST(ProcessingRun, CountsEveryOutcomeAndAnnouncesTheEnd) {
  kardelo_test::TempDir data;
  std::vector<std::pair<std::string, std::string>> notices;
  DesktopServices services;
  services.notify = [&](const std::string& t, const std::string& b) -> vxr_core::Status {
    notices.emplace_back(t, b);
    return {};
  };
  AppHandle app(services);
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  // The run updates an entry that its starter has already put in place; here the test plays that
  // part.
  state->jobs.lock()->emplace("p1", JobStatus{"processing", 10});
  // A rerun asked for while the run is still going: its end must pick this up and call `restart`.
  state->rerun_requests.lock()->insert("p1");
  // Taken before the move, because `state` is null afterwards. Moving the pointer does not move
  // the object, so `s` stays usable as long as `app` holds the state.
  AppState* s = state.get();
  app.manage(std::move(state));

  auto engine = std::make_shared<ScriptedEngine>();
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p1";
  // img0 gets a script too, but its preprocessing fails and the script is not used. img1 uses up
  // its three attempts, img2 is no document, img3 to img5 ask for review and img6 to img9 are
  // plain rows. That makes 2 failed, 1 skipped and 3 + 4 = 7 recognized.
  for (int i = 0; i < 10; ++i) {
    const std::string name = "img" + std::to_string(i);
    job.image_paths.push_back(data.path() / (name + ".jpg"));
    // Must be built the same way as `pp_path` in the preprocessing callback below, as the engine
    // finds its script by this string.
    const std::string pp = (data.path() / (name + ".pp.jpg")).string();
    if (i == 1)
      engine->script(pp, {RecognitionError::other("x"), RecognitionError::other("y"), RecognitionError::other("z")});
    else if (i == 2)
      engine->script(pp, {RecognitionError::not_target()});
    else if (i >= 3 && i <= 5)
      engine->script(pp, {output(DocType::Taibaozheng, {{"field_review", "1"}})});
    else
      engine->script(pp, {output(DocType::Taibaozheng, {{"english_name", name}})});
  }
  job.total = 10;
  job.primary_engine = engine;
  job.preprocess = [&](const std::filesystem::path& photo) -> std::optional<PreprocessedImage> {
    if (photo.stem() == "img0") return std::nullopt;
    PreprocessedImage img;
    img.pp_path = photo.parent_path() / (photo.stem().string() + ".pp.jpg");
    img.tmp_path = photo.parent_path() / (photo.stem().string() + ".tmp.jpg");
    // A real file is needed here, so that the loop at the end of the test can tell whether the run
    // removed it.
    std::ofstream(img.tmp_path) << "plain";
    return img;
  };
  job.map_row = map_fields;
  std::vector<ResultRow> table;
  // Appends without a lock, so it depends on the run handing over rows from one thread at a time.
  job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
    table.insert(table.end(), rows.begin(), rows.end());
    return {};
  };
  int restarts = 0;
  // Refuses, as a start does while the project is still busy. The run must then neither lose the
  // request nor try over and over: one call, and the request back in the set.
  job.restart = [&]() -> vxr_core::Result<std::uint64_t> {
    ++restarts;
    return vxr_core::Error{"此專案正在辨識中，請等待目前批次完成後再試"};
  };
  std::optional<RunSummary> summary;
  // An optional rather than a plain summary, so that a webhook that was not sent is told apart
  // from one with zeros.
  job.send_webhook = [&](const RunSummary& r) { summary = r; };
  std::vector<std::filesystem::path> not_documents;
  job.record_skipped = [&](const std::filesystem::path& photo) { not_documents.push_back(photo); };

  kardelo_test::LogCapture logged;
  // Returns only when the whole run is over, so everything captured by reference above may be read
  // right afterwards. The engine stays reachable through the test's own shared pointer although
  // the job is moved away.
  run_processing_job(std::move(job));
  const std::string err = logged.take();
  // Only the photo found to be no document is remembered; failures stay pending.
  EXPECT_EQ(not_documents, std::vector<std::filesystem::path>{data.path() / "img2.jpg"});

  const JobStatus st = s->jobs.snapshot().at("p1");
  EXPECT_EQ(st.status, "done");
  // Both progress counters reach the total: a photo whose preprocessing failed counts as
  // preprocessed and as processed, otherwise the progress would stop at 9 of 10.
  EXPECT_EQ(st.preprocessed, 10u);
  EXPECT_EQ(st.processed, 10u);
  EXPECT_EQ(st.skipped, 1u);
  EXPECT_EQ(st.failed, 2u);
  EXPECT_EQ(table.size(), 7u);
  // One notice for the whole run, not one per photo. Its first number is the 7 recognized photos
  // rather than the total of 10.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "辨識完成");
  EXPECT_EQ(notices[0].second, "共 7 張，需複查 3 筆，2 張失敗");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->total, 10u);
  EXPECT_EQ(summary->recognized, 7u);
  EXPECT_EQ(summary->skipped, 1u);
  EXPECT_EQ(summary->failed, 2u);
  EXPECT_EQ(summary->needs_review, 3u);
  EXPECT_EQ(restarts, 1);
  EXPECT_EQ(s->rerun_requests.snapshot().count("p1"), 1u);  // the refused rerun is queued again
  // The reason logged is that of the third and last attempt, "z"; "x" and "y" were retried.
  EXPECT_NE(err.find("recognition failed for " + (data.path() / "img1.jpg").string() + ": z\n"), std::string::npos);
  EXPECT_NE(err.find("[lan_server] rerun trigger failed for p1: 此專案正在辨識中"), std::string::npos);
  // The clear working copies must go whatever became of the photo, including the failed img1 and
  // the skipped img2. For img0 none was written.
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(std::filesystem::exists(data.path() / ("img" + std::to_string(i) + ".tmp.jpg"))) << i;
  }
}

// Only a plain reading whose zone validates with "true" replaces the first one; "manual" is not
// enough to displace it. When it wins, its row and its working image are taken together, so that
// the picture shown belongs to the data shown.
TEST(ProcessingRun, ReadsAPassportAgainWithoutTheEnhancementChainWhenItsZoneFails) {
  struct Case {
    const char* what;
    std::vector<EngineResult> first;
    std::vector<EngineResult> plain;  // empty: no second reading expected
    const char* kept;                 // the "n" field of the kept reading
    bool plain_image_kept;            // the plain working image replaced <stem>.pp.jpg
  };
  // `n` tells the readings apart in the final row, and `passport_source` marks the row as a
  // passport, without which no plain reading is tried. A null verdict leaves the key out, which is
  // a different case from "false".
  const auto passport = [](const char* n, const char* verdict) {
    Fields f{{"n", n}, {"passport_source", "x.jpg"}};
    if (verdict) f["mrz_validated"] = verdict;
    return output(DocType::Passport, f);
  };
  const Case cases[] = {
      {"zone fails with the chain, validates without", {passport("1", "false")}, {passport("2", "true")}, "2", true},
      {"no zone with the chain, validates without", {passport("1", nullptr)}, {passport("2", "true")}, "2", true},
      {"agreeing but failed zone, validates without", {passport("1", "manual")}, {passport("2", "true")}, "2", true},
      {"neither validates: the first stands", {passport("1", "false")}, {passport("2", "manual")}, "1", false},
      {"second reading fails: the first stands",
       {passport("1", "false")},
       {RecognitionError::other("a"), RecognitionError::other("b"), RecognitionError::other("c")},
       "1",
       false},
      {"validated at once: no second reading", {passport("1", "true")}, {}, "1", false},
      {"a travel permit: no second reading", {output(DocType::Taibaozheng, {{"n", "1"}})}, {}, "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder and application for each case, so that a file left by one case cannot satisfy
    // or spoil the checks of the next.
    AppInTempFolder in_folder;
    const kardelo_test::TempDir& data = in_folder.data;
    AppHandle& app = in_folder.app;
    const std::filesystem::path photo = data.path() / "a.jpg";
    const std::filesystem::path pp = data.path() / "a.pp.jpg", plain = data.path() / "a.plain.tmp.jpg";
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script(pp.string(), c.first);
    engine->script(plain.string(), c.plain);
    // No job status is registered for "p" here, so the run also has to get by without an entry to
    // update.
    ProcessingJob job;
    job.app = &app;
    job.project_id = "p";
    job.image_paths = {photo};
    job.primary_engine = engine;
    job.preprocess = [&](const std::filesystem::path&) -> std::optional<PreprocessedImage> {
      // Text instead of a picture is enough: the scripted engine opens no file, and the content
      // tells at the end which of the two images lies at this path.
      std::ofstream(pp) << "with chain";
      return PreprocessedImage{data.path() / "a.tmp.jpg", pp, vxr_core::preprocess::DocClass::TaiwanPassport, 0.5f};
    };
    int plain_runs = 0;
    job.preprocess_plain = [&](const std::filesystem::path& p) -> std::optional<PreprocessedImage> {
      EXPECT_EQ(p, photo);
      ++plain_runs;
      std::ofstream(plain) << "without chain";
      return PreprocessedImage{data.path() / "a.tmp.jpg", plain, vxr_core::preprocess::DocClass::TaiwanPassport, 0.5f};
    };
    job.map_row = map_fields;
    std::vector<ResultRow> table;
    job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
      table.insert(table.end(), rows.begin(), rows.end());
      return {};
    };
    kardelo_test::LogCapture logged2;
    run_processing_job(std::move(job));
    logged2.take();

    // Preprocessing is costly, so it is checked that the plain pass is not even started when the
    // first reading needs none, beyond its result being ignored.
    EXPECT_EQ(plain_runs, c.plain.empty() ? 0 : 1);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["n"], c.kept);
    // Gone in either case: moved over the working image when its reading was kept, or deleted when
    // it was not.
    EXPECT_FALSE(std::filesystem::exists(plain));
    std::ifstream in(pp);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(shown, c.plain_image_kept ? "without chain" : "with chain");
  }
}

// A page that no reading found a zone-like line on may lie on its side or upside down (the zone
// locator took the facing page's text at the top edge for the zone): the working image is read
// turned, a quarter each way first for an image higher than wide, then half a turn, and the first
// zone that validates is kept with its turned image.
TEST(ProcessingRun, APageWithoutAZoneLineIsReadTurned) {
  struct Case {
    const char* what;
    Fields first;                      // fields of the first reading (and of the plain one)
    std::vector<EngineResult> turned;  // empty: no turned reading expected
    const char* kept;
    std::size_t turned_readings;  // readings of a turned image until one is kept or none is left
  };
  const auto passport = [](const char* n, const char* verdict) {
    Fields f{{"n", n}, {"passport_source", "x.jpg"}};
    if (verdict) f["mrz_validated"] = verdict;
    return f;
  };
  // A zone text that is present but did not validate shows that a zone line was found, so the page
  // is taken to be upright and no turn is tried.
  Fields failed_zone = passport("1", "false");
  failed_zone["mrz_raw"] = "P<TWN|3123";
  const Case cases[] = {
      {"no zone line, the turned image validates",
       passport("1", nullptr),
       {output(DocType::Passport, passport("3", "true"))},
       "3",
       1},
      {"no zone line, no turned image validates",
       passport("1", nullptr),
       {output(DocType::Passport, passport("3", "false")), output(DocType::Passport, passport("4", "false")),
        output(DocType::Passport, passport("5", "false"))},
       "1",
       3},
      {"a zone line that failed: the page is upright", failed_zone, {}, "1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppInTempFolder in_folder;
    const kardelo_test::TempDir& data = in_folder.data;
    AppHandle& app = in_folder.app;
    const std::filesystem::path photo = data.path() / "a.jpg";
    const std::filesystem::path pp = data.path() / "a.pp.jpg", plain = data.path() / "a.plain.tmp.jpg",
                                turned = data.path() / "a.turned.tmp.jpg";
    // A working image dark at the top and light at the bottom.
    cv::Mat image(64, 48, CV_8UC3, cv::Scalar(230, 230, 230));
    // Only the top 16 of 64 rows are dark. This makes the picture's orientation readable from a
    // single pixel after the run.
    image(cv::Rect(0, 0, 48, 16)).setTo(cv::Scalar(20, 20, 20));
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script(pp.string(), {output(DocType::Passport, c.first)});
    // The plain reading gives the same unvalidated answer as the first one, so it cannot win and
    // the run has to go on to the turns.
    engine->script(plain.string(), {output(DocType::Passport, c.first)});
    // All turns are written to the same path, one after the other, so a single queue serves them
    // in the order they are tried.
    engine->script(turned.string(), c.turned);
    ProcessingJob job;
    job.app = &app;
    job.project_id = "p";
    job.image_paths = {photo};
    job.primary_engine = engine;
    job.preprocess = [&](const std::filesystem::path&) -> std::optional<PreprocessedImage> {
      cv::imwrite(pp.string(), image);
      return PreprocessedImage{data.path() / "a.tmp.jpg", pp, vxr_core::preprocess::DocClass::TaiwanPassport, 0.5f};
    };
    job.preprocess_plain = [&](const std::filesystem::path&) -> std::optional<PreprocessedImage> {
      cv::imwrite(plain.string(), image);
      return PreprocessedImage{data.path() / "a.tmp.jpg", plain, vxr_core::preprocess::DocClass::TaiwanPassport, 0.5f};
    };
    job.map_row = map_fields;
    std::vector<ResultRow> table;
    job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
      table.insert(table.end(), rows.begin(), rows.end());
      return {};
    };
    run_processing_job(std::move(job));

    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["n"], c.kept);
    std::size_t turned_calls = 0;
    // Readings of the upright and of the plain image are in the same list and must not be counted.
    for (const auto& call : engine->calls) turned_calls += call.image == turned.string() ? 1 : 0;
    EXPECT_EQ(turned_calls, c.turned_readings);
    EXPECT_FALSE(std::filesystem::exists(turned));
    EXPECT_FALSE(std::filesystem::exists(plain));
    // The working image shown is the one whose reading was kept.
    const cv::Mat shown = cv::imread(pp.string(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(shown.empty());
    // Upright, row 2 lies in the dark band and gives about 20. After a quarter turn the image is
    // 64 wide and 48 high, and the band covers columns 0 to 15 or 48 to 63; column 24 is light,
    // about 230, whichever way it was turned.
    const bool dark_on_top = shown.at<std::uint8_t>(2, 24) < 100;
    EXPECT_EQ(dark_on_top, std::string(c.kept) != "3");
  }
}

// A photo in which no reading of the working image, as it stands or turned, found a document is
// preprocessed again turned a quarter each way and read with the class the turned photo gets. The
// engine falls back on that class whatever the text, so a reading is kept only when it holds a
// validated zone, or a permit's number and a date; a turn the chain cannot class is not read.
TEST(ProcessingRun, APhotoWithNoDocumentIsPreprocessedAgainTurned) {
  using vxr_core::preprocess::DocClass;
  // What one quarter turn of the photo yields: the class from preprocessing and, if the turned
  // photo is to be read at all, the engine's answer.
  struct Turn {
    DocClass doc_class;
    std::optional<EngineResult> reading;  // none: the turn is not read
  };
  struct Case {
    const char* what;
    Turn clockwise, counter_clockwise;
    const char* kept;  // the kept reading's "n", or "" for none (the photo is skipped)
  };
  // A null `until` leaves the date key out, which is how the "00001000" reading fails the test for
  // a number and a date. An empty number with a date fails it as well.
  const auto permit = [](const char* n, const char* number, const char* until) {
    Fields f{{"n", n}, {"taibaozheng_source", "a.jpg"}, {"taibaozheng_number", number}};
    if (until) f["taibaozheng_valid_until"] = until;
    return output(DocType::Taibaozheng, f);
  };
  const EngineResult none = RecognitionError::not_target();
  const Case cases[] = {
      {"the clockwise turn reads no date, the other a number and a date",
       {DocClass::TaibaoZheng, permit("cw", "00001000", nullptr)},
       {DocClass::TaibaoZheng, permit("ccw", "01234567", "20250101")},
       "ccw"},
      {"a turn the chain cannot class is not read",
       {DocClass::Unknown, std::nullopt},
       {DocClass::TaibaoZheng, permit("ccw", "01234567", "20250101")},
       "ccw"},
      {"a passport whose zone validates",
       {DocClass::TaiwanPassport, output(DocType::Passport, {{"n", "cw"}, {"mrz_validated", "true"}})},
       {DocClass::TaibaoZheng, std::nullopt},
       "cw"},
      {"no turn reads a permit's number and date",
       {DocClass::TaibaoZheng, permit("cw", "", "20250101")},
       {DocClass::TaibaoZheng, none},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppInTempFolder in_folder;
    const kardelo_test::TempDir& data = in_folder.data;
    AppHandle& app = in_folder.app;
    const std::filesystem::path photo = data.path() / "a.jpg";
    const std::filesystem::path pp = data.path() / "a.pp.jpg", turned = data.path() / "a.turned.tmp.jpg";
    auto engine = std::make_shared<ScriptedEngine>();
    engine->script(pp.string(), {none});
    // The three readings of the turned working image, then those of the photo preprocessed turned.
    std::vector<EngineResult> turned_readings{none, none, none};
    // Both kinds of turned image share one path and so one queue. The three "no document" answers
    // in front are used up by the turned working image; without them it would receive the answers
    // meant for the photo. A turn that is not read adds nothing, or the next turn would get its
    // answer.
    for (const Turn* t : {&c.clockwise, &c.counter_clockwise})
      if (t->reading) turned_readings.push_back(*t->reading);
    engine->script(turned.string(), turned_readings);
    ProcessingJob job;
    job.app = &app;
    job.project_id = "p";
    job.image_paths = {photo};
    job.primary_engine = engine;
    job.preprocess = [&](const std::filesystem::path&) -> std::optional<PreprocessedImage> {
      // 48 wide and 64 high, the opposite of the turned images below, so the width alone later
      // shows whether this image was replaced.
      cv::imwrite(pp.string(), cv::Mat(64, 48, CV_8UC3, cv::Scalar(128, 128, 128)));
      return PreprocessedImage{data.path() / "a.tmp.jpg", pp, DocClass::Unknown, 0.0f};
    };
    std::vector<PageTurn> preprocessed_turns;
    job.preprocess_turned = [&](const std::filesystem::path&, PageTurn turn) -> std::optional<PreprocessedImage> {
      preprocessed_turns.push_back(turn);
      // The clockwise turn's image is dark, the other light.
      const double grey = turn == PageTurn::QuarterClockwise ? 20 : 230;
      cv::imwrite(turned.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(grey, grey, grey)));
      const Turn& t = turn == PageTurn::QuarterClockwise ? c.clockwise : c.counter_clockwise;
      return PreprocessedImage{data.path() / "a.tmp.jpg", turned, t.doc_class, 0.5f};
    };
    job.map_row = map_fields;
    std::vector<ResultRow> table;
    job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
      table.insert(table.end(), rows.begin(), rows.end());
      return {};
    };
    std::vector<std::filesystem::path> skipped;
    job.record_skipped = [&](const std::filesystem::path& p) { skipped.push_back(p); };
    run_processing_job(std::move(job));

    const bool kept_cw = std::string(c.kept) == "cw";
    // The clockwise turn comes first, and an accepted reading ends the search, so the other turn
    // is then not even preprocessed.
    EXPECT_EQ(preprocessed_turns.size(), kept_cw ? 1u : 2u);
    std::size_t guessed_readings = 0;
    for (const auto& call : engine->calls) {
      // The turned working image keeps the class Unknown of the first preprocessing, while a
      // turned photo is read with a class of its own. That difference separates the two kinds of
      // reading, which use the same path.
      if (call.image == turned.string() && call.detected != static_cast<std::uint8_t>(DocClass::Unknown)) {
        ++guessed_readings;
      }
    }
    std::size_t expected_readings = 0;
    // Iterates over pointers so that the clockwise turn can be recognized by its address. The
    // first case expects 2 readings; the second 1, as its clockwise turn has no class; the third
    // 1, as it stops after the clockwise turn; the fourth 2.
    for (const Turn* t : {&c.clockwise, &c.counter_clockwise}) {
      if (t->reading) ++expected_readings;
      if (t == &c.clockwise && kept_cw) break;
    }
    EXPECT_EQ(guessed_readings, expected_readings);
    EXPECT_FALSE(std::filesystem::exists(turned));
    const cv::Mat shown = cv::imread(pp.string(), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(shown.empty());
    if (std::string(c.kept).empty()) {
      EXPECT_TRUE(table.empty());
      EXPECT_EQ(skipped, std::vector<std::filesystem::path>{photo});
      EXPECT_EQ(shown.cols, 48);  // the first working image stays
      // With nothing kept there is no row, and the checks below would index an empty table.
      continue;
    }
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]["n"], c.kept);
    // The working image shown is the turned one whose reading was kept.
    EXPECT_EQ(shown.cols, 64);
    // The centre pixel: dark, about 20, for the clockwise image and light, about 230, for the
    // other.
    EXPECT_EQ(shown.at<std::uint8_t>(24, 32) < 100, kept_cw);
  }
}

// Stricter than the escalation rule: "manual" spares a row from escalation, yet still asks for a
// plain reading here. Only an exact "true", or a row without `passport_source`, does without one.
TEST(ProcessingRun, SecondReadingRule) {
  EXPECT_TRUE(should_read_without_enhancement({{"passport_source", "a.jpg"}}));
  EXPECT_TRUE(should_read_without_enhancement({{"passport_source", "a.jpg"}, {"mrz_validated", "false"}}));
  EXPECT_TRUE(should_read_without_enhancement({{"passport_source", "a.jpg"}, {"mrz_validated", "manual"}}));
  EXPECT_FALSE(should_read_without_enhancement({{"passport_source", "a.jpg"}, {"mrz_validated", "true"}}));
  EXPECT_FALSE(should_read_without_enhancement({{"taibaozheng_source", "a.jpg"}}));
}

// What a run of three scripted photos left behind when its first merge failed in `first_merge`.
struct FirstMergeFailedRun {
  std::vector<std::size_t> batch_sizes;  // rows handed to each merge
  std::string log;
  JobStatus status;
};

// `first_merge` decides how the first write goes wrong, by returning an error or by throwing;
// later merges succeed. The application lives only inside this function, so whatever the callers
// check is copied into the result before it returns.
FirstMergeFailedRun run_where_the_first_merge_fails(const std::filesystem::path& data,
                                                    const std::function<vxr_core::Status()>& first_merge) {
  AppHandle app(DesktopServices{});
  auto state = std::make_unique<AppState>();
  state->data_dir = data;
  state->jobs.lock()->emplace("p", JobStatus{"processing", 3});
  AppState* s = state.get();
  app.manage(std::move(state));
  auto engine = std::make_shared<ScriptedEngine>();
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  for (int i = 0; i < 3; ++i) {
    job.image_paths.push_back(data / ("i" + std::to_string(i) + ".jpg"));
    engine->script((data / ("i" + std::to_string(i) + ".pp.jpg")).string(),
                   {output(DocType::Taibaozheng, {{"n", std::to_string(i)}})});
  }
  job.primary_engine = engine;
  job.preprocess = [](const std::filesystem::path& photo) -> std::optional<PreprocessedImage> {
    return PreprocessedImage{photo.parent_path() / (photo.stem().string() + ".tmp.jpg"),
                             photo.parent_path() / (photo.stem().string() + ".pp.jpg"),
                             vxr_core::preprocess::DocClass::Unknown, 0.0f};
  };
  job.map_row = map_fields;
  FirstMergeFailedRun run;
  job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
    // Recorded before `first_merge` runs, so a batch whose merge throws is listed too, and the
    // size of 1 identifies the first call.
    run.batch_sizes.push_back(rows.size());
    return run.batch_sizes.size() == 1 ? first_merge() : vxr_core::Status{};
  };
  kardelo_test::LogCapture logged;
  run_processing_job(std::move(job));
  run.log = logged.take();
  run.status = s->jobs.snapshot().at("p");
  return run;
}

// A merge that fails (a full disk) or throws (out of memory, a bug) counts its photo as failed;
// its row is written with the next one, and the run ends as usual.
TEST(ProcessingRun, AFailedWriteIsCountedAndTheRowIsWrittenWithTheNext) {
  kardelo_test::TempDir data;
  const FirstMergeFailedRun run =
      run_where_the_first_merge_fails(data.path(), []() -> vxr_core::Status { return vxr_core::Error{"disk full"}; });
  // The first row fails alone, goes out again together with the second, and the third follows by
  // itself: 1, 2, 1. The failed count stays at 1 although the row was written in the end.
  EXPECT_EQ(run.batch_sizes, (std::vector<std::size_t>{1, 2, 1}));
  // The message is checked in pieces, because the photo it names depends on which one finished
  // first.
  EXPECT_NE(run.log.find("project write failed for "), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(": disk full\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.status.status, "done");
  EXPECT_EQ(run.status.processed, 3u);
  EXPECT_EQ(run.status.failed, 1u);
}

// The exception has to be caught around the merge itself: the row waiting to be written survives
// it, and the batches and counts come out the same as for a returned error.
TEST(ProcessingRun, AThrowingMergeCountsAsFailedAndTheRunGoesOn) {
  kardelo_test::TempDir data;
  const FirstMergeFailedRun run =
      run_where_the_first_merge_fails(data.path(), []() -> vxr_core::Status { throw std::bad_alloc(); });
  EXPECT_EQ(run.batch_sizes, (std::vector<std::size_t>{1, 2, 1}));
  EXPECT_EQ(run.status.status, "done");
  EXPECT_EQ(run.status.processed, 3u);
  EXPECT_EQ(run.status.failed, 1u);
  // Photos finish preprocessing in any order: whichever came first failed to merge.
  EXPECT_NE(run.log.find("project write failed for " + data.path().string()), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("bad_alloc"), std::string::npos) << run.log;
}

// An exception that leaves the run's own thread (here from the completion notice) ends neither
// the program nor the run's status.
TEST(ProcessingRun, AnExceptionLeavingTheRunThreadEndsItsStatus) {
  kardelo_test::TempDir data;
  // The run's thread is detached: the handle it uses lives to the end of the test program.
  static AppHandle app(DesktopServices{});
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  state->jobs.lock()->emplace("p", JobStatus{"processing", 0});
  AppState* s = state.get();
  app.manage(std::move(state));
  // Declared before the sink, and therefore destroyed after it, since the sink writes to both from
  // the run's thread.
  std::mutex m;
  std::vector<std::string> lines;
  vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) {
    std::lock_guard<std::mutex> g(m);
    lines.emplace_back(line);
  });
  // There are no photos, so the callbacks for preprocessing, mapping and merging can stay unset
  // and the run goes to its end, where the webhook throws.
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  job.primary_engine = std::make_shared<ScriptedEngine>();
  job.send_webhook = [](const RunSummary&) { throw std::runtime_error("webhook exploded"); };
  ASSERT_TRUE(spawn_processing_job(std::move(job)).ok());
  // Starting the job only reports that the thread was launched. An assertion is used because
  // lines[0] below needs at least one entry.
  ASSERT_TRUE(kardelo_test::eventually([&] {
    std::lock_guard<std::mutex> g(m);
    return !lines.empty();
  }));
  // The thread ends the status after it has logged the failure: wait for that, not for a time.
  EXPECT_TRUE(kardelo_test::eventually([&] { return s->jobs.snapshot().at("p").status == "done"; }));
  // The sink is still installed and could append from another thread, so the lock is needed for
  // reading as well.
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(lines[0], "recognition run of p ended by a failure: webhook exploded");
}

// The preprocessing task writes a clear working copy of the photo first (through the plain
// writer and its fault seam). When that write fails, at creation or midway, the task answers
// none and leaves no part of the copy or a working image behind; once the writer works again the
// same photo goes through.
TEST(PreprocessTask, AFailedWorkingCopyWriteLeavesNothingBehind) {
  kardelo_test::TempDir dir;
  const std::filesystem::path photo = dir.path() / "p.jpg";
  std::vector<unsigned char> jpeg;
  // This test uses the real preprocessing, which has to decode the photo, so a genuine JPEG is
  // made in memory.
  ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(200, 200, 200)), jpeg));
  ASSERT_TRUE(vxr_core::project::write_encrypted(photo, std::string(jpeg.begin(), jpeg.end())).ok());
  // Asks the same function that names the working files, since the fault below fires only on an
  // exact match of the path.
  const std::filesystem::path tmp = working_file_path(photo, "tmp.jpg");
  for (const auto point : {vxr_core::io::FaultPoint::Open, vxr_core::io::FaultPoint::Write}) {
    SCOPED_TRACE(static_cast<int>(point));
    const auto failed = [&] {
      // The hook lives only inside this lambda: it is gone before the checks, and the successful
      // attempt at the end runs without it. Matching both the point and the path leaves other file
      // accesses of the task undisturbed.
      vxr_core::io::ScopedFaultHook fault(
          [&](vxr_core::io::FaultPoint p, const std::filesystem::path& path) { return p == point && path == tmp; });
      return preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
    }();
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(std::filesystem::exists(tmp));
    // The working image comes from a later step, so its absence shows that the task stopped at the
    // failed copy.
    EXPECT_FALSE(std::filesystem::exists(working_file_path(photo, "pp.jpg")));
  }

  const auto done = preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(std::filesystem::exists(done->pp_path));
  // On success the task leaves the clear copy in place; removing it falls to the run that uses it,
  // as the whole-run test above expects.
  EXPECT_TRUE(std::filesystem::exists(done->tmp_path));
}

}  // namespace
}  // namespace zelvor_app
