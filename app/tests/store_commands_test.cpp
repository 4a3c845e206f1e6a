// The project and result commands through the command table: lock rules, id checks, result
// editing with the MRZ and name re-checks, the result view, uploads and the LAN import's
// scheduling.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "composition/commands.h"
#include "kardelo_test/log_capture.h"
#include "kardelo_test/temp_dir.h"
#include "processing/upload.h"
#include "project/photo_import.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "recognition/row_check_routines.h"
#include "recognition/row_checks.h"

namespace {

using namespace zelvor_app;
namespace core = vxr_core::project;
namespace fs = std::filesystem;

// Runs commands by name against a project store in a temporary folder and checks both the answer
// and what is left on disk. SetUp gives app_ a state and an event sink; call finds a command in
// the table and runs it, while write_rows and stored_row reach the result table directly, past the
// commands' own rules. Most cases write rows, send one command and read the rows back. The row
// checks and the start hook are shared by the whole process, so they are reset before and after
// each test.
class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    auto state = std::make_unique<AppState>();
    state->projects_dir = root_ / "projects";
    state->data_dir = root_;
    // setup_app does not run in these tests, so the projects folder has to be made by hand before
    // a command uses it.
    fs::create_directories(state->projects_dir);
    app_.manage(std::move(state));
    // The sink stores each event in order with its name and payload, which lets a test count
    // events as well as read them.
    app_.set_event_sink([this](const std::string& name, const Json& payload) { events_.push_back({name, payload}); });
    recognition::install_row_checks(recognition::default_row_checks());
    processing::set_start_processing_hook(nullptr);
  }
  // Installed checks and hooks outlast the test that set them. A hook may hold references to local
  // variables of its test, so leaving it in place would let a later start call into dead objects.
  void TearDown() override {
    recognition::install_row_checks(recognition::default_row_checks());
    processing::set_start_processing_hook(nullptr);
  }

  // An unknown name becomes a failed reply that names the command, so a misspelt name shows up as
  // a test failure and not as a crash.
  Reply call(const std::string& name, Json args = Json::object()) {
    const CommandSpec* spec = table_.find(name);
    if (!spec) return Reply::failure("no command " + name);
    return run_command(*spec, app_, args);
  }
  AppState& state() { return *app_.state(); }
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns a string.
  std::string create(const std::string& name = "團") {
    Reply r = call("create_project", {{"name", name}});
    EXPECT_TRUE(r.ok) << r.error_text();
    return r.value["id"].get<std::string>();
  }
  // The rows go straight to the store, so a test can begin with values that update_result would
  // refuse or work out anew.
  void write_rows(const std::string& id, const std::vector<core::ResultRow>& rows) {
    ASSERT_TRUE(core::write_project_rows(state().projects_dir, id, rows).ok());
  }
  // A row that does not exist comes back empty, and reading a column from it gives "". A
  // comparison with "" therefore says nothing about whether the row is there.
  core::ResultRow stored_row(const std::string& id, std::size_t i = 0) {
    auto rows = core::read_project_rows(state().projects_dir, id);
    return i < rows.size() ? rows[i] : core::ResultRow{};
  }
  // Files land beside the projects folder, outside the store, as sources for uploads. The stream
  // is a temporary that closes at the end of its statement, so the bytes are on disk before the
  // path is returned.
  fs::path write_file(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
    return root_ / name;
  }

  // Members are destroyed in reverse order, so with tmp_ declared first the folder is still there
  // while app_ and its state go away.
  kardelo_test::TempDir tmp_{"kardelo-cmds"};
  fs::path root_;
  AppHandle app_{DesktopServices{}};
  CommandTable table_ = build_command_table();
  std::vector<std::pair<std::string, Json>> events_;
};

// Recognition routines that decide by fixed values, standing in for the real MRZ parser and name
// matcher: "GOOD|MRZ" parses as a valid zone, "BAD|MRZ" as one whose check digits fail.
recognition::RowChecks fake_checks() {
  recognition::RowChecks c;
  // The first value tells whether the check digits hold and the second is the record, here just
  // the passport number. Other text, the empty string included, gives no zone at all.
  c.parse_row_mrz = [](const std::string& raw) -> std::optional<recognition::RowMrz> {
    if (raw == "GOOD|MRZ") return recognition::RowMrz{true, std::string("P1")};
    if (raw == "BAD|MRZ") return recognition::RowMrz{false, std::string("P1")};
    return std::nullopt;
  };
  // The swap happens when the zone's passport number P1 sits in the ID column: passport A123 with
  // ID P1 becomes passport P1 with ID A123.
  c.fix_swapped_numbers = [](core::ResultRow& row, const recognition::RowMrz&) {
    if (row["id_number"] == "P1") std::swap(row["id_number"], row["passport_number"]);
  };
  // The row is const here, so columns are looked up with find; a missing one counts as empty and
  // cannot match.
  c.mrz_matches_row = [](const core::ResultRow& row, const recognition::RowMrz& mrz) {
    auto get = [&](const char* k) {
      auto it = row.find(k);
      return it == row.end() ? std::string() : it->second;
    };
    // The cast must name the very type that parse_row_mrz above puts into the record, or it
    // throws. The passport number is compared with that record, the other three columns with fixed
    // values, and all four must agree.
    return get("passport_number") == std::any_cast<std::string>(mrz.record) && get("date_of_birth") == "19900101" &&
           get("passport_expiry_date") == "20300101" && get("id_number") == "A123";
  };
  // A matching pair removes the column, any other pair sets it to "1". Removal and an empty value
  // look alike when a test reads the stored row, but the view of get_results tells them apart with
  // contains.
  c.match_chinese_english_names = [](core::ResultRow& row) {
    if (row["chinese_name"] == "王大明" && row["english_name"] == "WANG, TA-MING") {
      row.erase("name_review");
    } else {
      row["name_review"] = "1";
    }
  };
  return c;
}

TEST_F(StoreCommands, WhileLockedRefuseOrAnswerNeutrally) {
  // The project is made before the lock is set, as create_project is refused afterwards.
  const std::string id = create();
  state().unlocked = false;
  // A failed reply carries its error text in value, so one comparison serves refusals and neutral
  // answers alike. The update_result case sends a bad project id on purpose: the answer "locked"
  // shows that the lock is checked before the id.
  struct Case {
    const char* name;
    Json args;
    bool ok;
    Json answer;
  } cases[] = {
      {"create_project", {{"name", "x"}}, false, "locked"},
      {"upload_files", {{"projectId", id}, {"filePaths", Json::array()}}, false, "locked"},
      {"update_result", {{"projectId", ".."}, {"rowId", "r"}, {"updates", Json::object()}}, false, "locked"},
      {"get_image_data", {{"projectId", id}, {"filename", "a.jpg"}}, false, "locked"},
      {"list_projects", Json::object(), true, Json::array()},
      {"get_results", {{"projectId", id}}, true, Json::array()},
      {"rename_project", {{"projectId", id}, {"name", "n"}}, true, false},
      {"delete_project", {{"projectId", id}}, true, false},
      {"delete_row", {{"projectId", id}, {"rowId", "r"}}, true, false},
      {"delete_result", {{"projectId", id}, {"rowId", "r"}}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = call(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.answer);
  }
  // One folder is left, so the refused create_project added nothing and the neutral delete_project
  // removed nothing.
  EXPECT_EQ(std::distance(fs::directory_iterator(state().projects_dir), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(state().projects_dir / id));
}

TEST_F(StoreCommands, InvalidProjectIds) {
  // Commands differ in how they answer a bad id: some fail with a text, others answer false or an
  // empty list. The id 20240101_000000_abcdef is well formed but names no project, so upload_files
  // says that it was not found, and update_result answers false.
  struct Case {
    const char* name;
    Json args;
    bool ok;
    Json answer;
  } cases[] = {
      {"update_result",
       {{"projectId", ".."}, {"rowId", "r"}, {"updates", Json::object()}},
       false,
       "Invalid project ID"},
      {"rename_project", {{"projectId", ".."}, {"name", "n"}}, true, false},
      {"rename_project", {{"projectId", "a/b"}, {"name", "n"}}, true, false},
      {"delete_project", {{"projectId", "a\\b"}}, true, false},
      {"delete_project", {{"projectId", "."}}, true, false},
      {"delete_row", {{"projectId", ""}, {"rowId", "r"}}, true, false},
      {"delete_result", {{"projectId", "x:y"}, {"rowId", "r"}}, true, false},
      {"get_results", {{"projectId", "../x"}}, true, Json::array()},
      {"list_skipped_images", {{"projectId", "../x"}}, true, Json::array()},
      {"delete_skipped_image", {{"projectId", ".."}, {"filename", "a.jpg"}}, true, false},
      {"reread_skipped_image", {{"projectId", "a/b"}, {"filename", "a.jpg"}}, true, false},
      {"upload_files", {{"projectId", ".."}, {"filePaths", Json::array()}}, false, "Invalid project ID"},
      {"upload_files",
       {{"projectId", "20240101_000000_abcdef"}, {"filePaths", Json::array()}},
       false,
       "Project not found"},
      {"get_image_data", {{"projectId", ""}, {"filename", "a.jpg"}}, false, "Invalid path"},
      {"update_result",
       {{"projectId", "20240101_000000_abcdef"}, {"rowId", "r"}, {"updates", Json::object()}},
       true,
       false},
  };
  for (const auto& c : cases) {
    // Several cases share a command name, so the arguments are part of the trace.
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Reply r = call(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.value, c.answer);
  }
  // An unknown or malformed id must not make a command create a folder while it looks for the
  // project.
  EXPECT_TRUE(fs::is_empty(state().projects_dir));
}

TEST_F(StoreCommands, ProjectLifecycle) {
  Reply created = call("create_project", {{"name", ""}});
  ASSERT_TRUE(created.ok);
  const std::string id = created.value["id"];
  EXPECT_EQ(created.value["record_count"], 0);
  Reply list = call("list_projects");
  ASSERT_EQ(list.value.size(), 1u);
  EXPECT_EQ(list.value[0]["name"], "");
  EXPECT_EQ(call("rename_project", {{"projectId", id}, {"name", "新名"}}).value, true);
  EXPECT_EQ(call("list_projects").value[0]["name"], "新名");
  // A job is entered by hand so that the deletion has one to drop. The lock is held for this
  // statement only, which leaves it free for the command that follows.
  state().jobs.lock()->insert({id, JobStatus{"processing", 3}});
  EXPECT_EQ(call("delete_project", {{"projectId", id}}).value, true);
  EXPECT_EQ(state().jobs.lock()->count(id), 0u);
  EXPECT_FALSE(fs::exists(state().projects_dir / id));
  EXPECT_EQ(call("delete_project", {{"projectId", id}}).value, false);
  EXPECT_EQ(call("rename_project", {{"projectId", id}, {"name", "x"}}).value, false);
  // The rename of a deleted project must not bring its folder back by writing the new name.
  EXPECT_FALSE(fs::exists(state().projects_dir / id));
}

// A project name holds at most 200 characters, counted as characters, not bytes: a longer one is
// refused by create_project with a text and by rename_project with false, and nothing is made
// or changed.
TEST_F(StoreCommands, ProjectNamesHaveALengthLimit) {
  std::string cjk_200;
  for (int i = 0; i < 200; ++i) cjk_200 += "團";
  // The cases sit on both sides of the limit. The 200 CJK characters take three bytes each, 600 in
  // all, and pass, while 201 of either kind fail. The last name has 10 × 2^20 characters and must
  // be refused like the one that is a single character too long.
  const struct {
    const char* what;
    std::string name;
    bool fits;
  } cases[] = {
      {"200 ASCII", std::string(200, 'a'), true},    {"200 CJK (600 bytes)", cjk_200, true},
      {"201 ASCII", std::string(201, 'a'), false},   {"201 CJK", cjk_200 + "團", false},
      {"10 MB", std::string(10u << 20, 'x'), false},
  };
  const std::string id = create("原名");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken anew for each case because every accepted name leaves one more project
    // behind.
    const std::size_t before = call("list_projects").value.size();
    Reply created = call("create_project", {{"name", c.name}});
    EXPECT_EQ(created.ok, c.fits);
    if (!c.fits) EXPECT_EQ(created.error_text(), "專案名稱不可超過 200 個字元");
    EXPECT_EQ(call("list_projects").value.size(), before + (c.fits ? 1 : 0));
    EXPECT_EQ(call("rename_project", {{"projectId", id}, {"name", c.name}}).value, c.fits);
    if (!c.fits) {
      // The renamed project is looked up by id, since the list also holds the projects that
      // earlier cases created.
      for (const auto& p : call("list_projects").value) {
        if (p["id"] == id) EXPECT_NE(p["name"], c.name);
      }
    }
  }
}

TEST_F(StoreCommands, UpdateResultRechecksTheMrzAndNames) {
  recognition::install_row_checks(fake_checks());
  const std::string id = create();
  // Measured by fake_checks, this row agrees with its zone in three of four columns; the passport
  // number is P0 where the zone has P1. One edit to P1 is therefore enough for a full match.
  const core::ResultRow base = {
      {"row_id", "r1"},          {"chinese_name", "王大明"},    {"english_name", "WANG, TA-MING"},
      {"passport_number", "P0"}, {"date_of_birth", "19900101"}, {"passport_expiry_date", "20300101"},
      {"id_number", "A123"},     {"mrz_raw", "BAD|MRZ"},        {"name_review", ""}};
  // A passport column among the updates sets off the re-check, unless the stored value is "true".
  // With P1 and birth date 19800101 the date differs from 19900101, so "manual" falls back to
  // "false". With an empty mrz_raw there is no zone to agree with, which also gives "false".
  struct Case {
    const char* what;
    std::string stored_validated;
    std::string mrz_raw;
    Json updates;
    std::string validated;
    std::string name_review;
  } cases[] = {
      {"false + edit that makes all four match: manual", "false", "BAD|MRZ", {{"passport_number", "P1"}}, "manual", ""},
      {"false + edit with one still different: false", "false", "BAD|MRZ", {{"passport_number", "P9"}}, "false", ""},
      {"manual + birth date the MRZ lacks: false",
       "manual",
       "BAD|MRZ",
       {{"passport_number", "P1"}, {"date_of_birth", "19800101"}},
       "false",
       ""},
      {"true is never re-checked", "true", "BAD|MRZ", {{"passport_number", "P9"}}, "true", ""},
      {"a name edit alone does not re-check, names reviewed",
       "false",
       "BAD|MRZ",
       {{"chinese_name", "李"}},
       "false",
       "1"},
      {"empty mrz_raw: false", "manual", "", {{"id_number", "A123"}}, "false", ""},
      {"sent mrz_validated kept without passport keys", "false", "BAD|MRZ", {{"mrz_validated", "true"}}, "true", ""},
      {"sent mrz_validated overridden with a passport key",
       "false",
       "BAD|MRZ",
       {{"mrz_validated", "true"}, {"id_number", "X"}},
       "false",
       ""},
      {"sent name_review replaced by the decision", "", "", {{"name_review", ""}, {"english_name", "LEE"}}, "", "1"},
      {"empty updates: only name_review re-derived", "false", "BAD|MRZ", Json::object(), "false", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::ResultRow row = base;
    row["mrz_validated"] = c.stored_validated;
    row["mrz_raw"] = c.mrz_raw;
    // No check produces this value, so finding "" or "1" afterwards proves that the name decision
    // was made again, even for empty updates.
    row["name_review"] = "stale";
    write_rows(id, {row});
    Reply r = call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", c.updates}});
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_EQ(r.value, true);
    auto after = stored_row(id);
    EXPECT_EQ(after["mrz_validated"], c.validated);
    EXPECT_EQ(after["name_review"], c.name_review);
    // The two derived columns are left out here because the checks may replace what was sent; the
    // other columns must hold exactly the sent text.
    for (auto it = c.updates.begin(); it != c.updates.end(); ++it) {
      if (it.key() != "mrz_validated" && it.key() != "name_review") {
        EXPECT_EQ(after[it.key()], it.value().get<std::string>()) << it.key();
      }
    }
  }
}

// A field review is settled by a save that corrects the fields it names, with the recognition's
// own checks: a passport whose zone passed its check digits but whose ID number fails the Taiwan
// checksum, a row missing a required field, and a travel permit with a short number.
TEST_F(StoreCommands, UpdateResultSettlesTheFieldReview) {
  // The real checks are needed here, as the fake ones know nothing of checksums or required
  // fields.
  recognition::install_row_checks(recognition::recognition_row_checks());
  const std::string id = create();
  core::ResultRow passport;
  // All columns are filled first, so at() and the comparisons below find every key, and mrz_raw
  // stays empty.
  for (const char* column : core::RESULT_COLUMNS) passport[column] = "";
  passport.insert_or_assign("row_id", "r1");
  passport.insert_or_assign("chinese_name", "陳大偉");
  passport.insert_or_assign("english_name", "CHEN, TA-WEI");
  passport.insert_or_assign("sex", "M");
  passport.insert_or_assign("date_of_birth", "1990-01-15");
  passport.insert_or_assign("passport_number", "312345678");
  passport.insert_or_assign("passport_expiry_date", "2030-01-01");
  // The letter A stands for 10 and adds 1×1 + 0×9 = 1; the digits 12345678 weighted 8 down to 1
  // add 120. The last digit must bring 121 to a multiple of 10: 9 gives 130 and passes, 8 gives
  // 129 and 0 gives 121, which both fail.
  passport.insert_or_assign("id_number", "A123456788");  // fails the checksum
  passport.insert_or_assign("mrz_validated", "true");
  passport.insert_or_assign("passport_source", "p.jpg");
  passport.insert_or_assign("field_review", "1");
  // The permit row begins as a copy and then loses its passport columns, so the permit columns
  // decide its review. The flag "1" is carried over from the passport row.
  core::ResultRow permit = passport;
  for (const char* column :
       {"id_number", "passport_number", "passport_expiry_date", "mrz_validated", "passport_source"})
    permit[column] = "";
  // Seven digits are too few; the case that corrects the number sends eight.
  permit.insert_or_assign("taibaozheng_number", "0123456");
  permit.insert_or_assign("taibaozheng_valid_until", "2030-01-01");
  permit.insert_or_assign("taibaozheng_source", "t.jpg");

  struct Case {
    const char* what;
    core::ResultRow stored;
    Json updates;
    std::string named_before;  // field_review_fields of get_results before the save
    std::string field_review;  // stored after the save
    std::string named_after;   // field_review_fields after the save
  };
  // The row is taken by value, so each case gets a changed copy and the shared passport row stays
  // as it is.
  auto with = [](core::ResultRow row, const char* key, const char* value) {
    row[key] = value;
    return row;
  };
  // The flag goes away once no named field fails any more. With the name and the ID both wrong,
  // correcting the ID leaves "english_name" and the flag stays. A save can clear the flag but does
  // not raise it: an unflagged row takes a failing ID without being marked. Sending field_review
  // itself changes nothing.
  const Case cases[] = {
      {"the ID corrected: cleared, the zone still passed",
       passport,
       {{"id_number", "A123456789"}},
       "id_number",
       "",
       ""},
      {"the ID still failing: kept", passport, {{"id_number", "A123456780"}}, "id_number", "1", "id_number"},
      {"another field saved: kept", passport, {{"chinese_name", "陳大衛"}}, "id_number", "1", "id_number"},
      {"a sent flag does not decide", passport, {{"field_review", ""}, {"sex", "F"}}, "id_number", "1", "id_number"},
      {"one of two corrected: kept",
       with(passport, "english_name", ""),
       {{"id_number", "A123456789"}},
       "english_name|id_number",
       "1",
       "english_name"},
      {"both corrected: cleared",
       with(passport, "english_name", ""),
       {{"id_number", "A123456789"}, {"english_name", "CHEN, TA-WEI"}},
       "english_name|id_number",
       "",
       ""},
      {"flagged for what no shown field holds: a save clears it",
       with(passport, "id_number", "A123456789"),
       {{"sex", "F"}},
       "",
       "",
       ""},
      {"not flagged: a failing edit is stored as sent, unflagged",
       with(with(passport, "id_number", "A123456789"), "field_review", ""),
       {{"id_number", "A123456788"}},
       "",
       "",
       ""},
      {"a permit number corrected: cleared",
       permit,
       {{"taibaozheng_number", "01234567"}},
       "taibaozheng_number",
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_rows(id, {c.stored});
    Reply view = call("get_results", {{"projectId", id}});
    ASSERT_TRUE(view.ok) << view.error_text();
    // value gives "" for a missing key, so a row without the view key and a row with nothing named
    // are treated alike.
    EXPECT_EQ(view.value[0].value("field_review_fields", ""), c.named_before);
    Reply r = call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", c.updates}});
    ASSERT_TRUE(r.ok) << r.error_text();
    EXPECT_EQ(r.value, true);
    auto after = stored_row(id);
    EXPECT_EQ(after["field_review"], c.field_review);
    // These edits must leave the MRZ result alone. The passport rows hold "true", which is not
    // checked again even when id_number changes, and the permit edit touches no passport column.
    EXPECT_EQ(after["mrz_validated"], c.stored.at("mrz_validated"));
    EXPECT_EQ(after.count("field_review_fields"), 0u) << "a view key is never stored";
    view = call("get_results", {{"projectId", id}});
    EXPECT_EQ(view.value[0].value("field_review_fields", ""), c.named_after);
  }
}

TEST_F(StoreCommands, UpdateResultStoresValuesAsSentAndRefusesUnknownKeys) {
  const std::string id = create();
  write_rows(id, {{{"row_id", "r1"}, {"mrz_validated", "false"}, {"mrz_raw", "x|y"}}});
  // The content of data.csv is kept so that the refused edits below can be compared with the whole
  // table and not just with one row.
  const std::string before = core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value();
  // An unknown row is not an error: the command answers false and the table stays as it was.
  Reply missing = call("update_result", {{"projectId", id}, {"rowId", "nope"}, {"updates", {{"sex", "F"}}}});
  EXPECT_EQ(missing.value, false);
  EXPECT_EQ(core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value(), before);

  // A key that is no column is refused with the key named, and nothing of the edit is written.
  Reply unknown = call("update_result",
                       {{"projectId", id},
                        {"rowId", "r1"},
                        {"updates", {{"chinese_name", " 陳 "}, {"not_a_column", "x"}, {"passport_number", "P1"}}}});
  // The two valid columns sent with the unknown one must not be stored either, so an edit is taken
  // whole or not at all.
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error_text(), "failed to update result row: 沒有這個欄位：not_a_column");
  EXPECT_EQ(core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value(), before);

  // Before the recognition routines are installed no MRZ parses, so a re-check stores "false".
  Reply r =
      call("update_result",
           {{"projectId", id}, {"rowId", "r1"}, {"updates", {{"chinese_name", " 陳 "}, {"passport_number", "P1"}}}});
  EXPECT_EQ(r.value, true);
  auto after = stored_row(id);
  // The spaces around the name are kept, as the command does not trim what the operator sends.
  EXPECT_EQ(after["chinese_name"], " 陳 ");
  EXPECT_EQ(after["mrz_validated"], "false");

  // Values must be strings; a number makes the command fail and is not turned into text.
  Reply bad = call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", {{"sex", 5}}}});
  EXPECT_FALSE(bad.ok);
}

TEST_F(StoreCommands, UpdateResultReportsAFailedWrite) {
  const std::string id = create();
  write_rows(id, {{{"row_id", "r1"}}});
  // The lambda ends the life of the fault hook together with the call, so the checks below read
  // the store without faults.
  Reply r = [&] {
    vxr_core::io::ScopedFaultHook fault([](vxr_core::io::FaultPoint p, const fs::path& path) {
      // Failing the rename stops the write at its last step: the new table is already in a
      // temporary file, but data.csv still has the old content.
      return p == vxr_core::io::FaultPoint::Rename && path.filename() == "data.csv";
    });
    return call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", {{"sex", "F"}}}});
  }();
  ASSERT_FALSE(r.ok);
  // The text is checked as a prefix because the name of the temporary file follows it.
  EXPECT_EQ(r.error_text().rfind("failed to update result row: rename encrypted temp file ", 0), 0u) << r.error_text();
  EXPECT_EQ(stored_row(id)["sex"], "");
}

// An edit that would make a later deletion reach the store's own files, or tie the row to
// another row's id, is refused, and the table stays as it was.
TEST_F(StoreCommands, UpdateResultRefusesEditsThatReachFilesOrIds) {
  const std::string id = create();
  const fs::path photo = write_file("a.jpg", "photo-a");
  // A real upload is needed here, since it creates the .hashes file that the edit below tries to
  // name.
  ASSERT_TRUE(call("upload_files", {{"projectId", id}, {"filePaths", {photo.string()}}}).ok);
  write_rows(id, {{{"row_id", "r1"}}, {{"row_id", "r2"}}});
  const std::string before = core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value();
  const std::pair<Json, std::string> cases[] = {
      {{{"source_files", ".hashes"}}, "failed to update result row: source_files may name only stored photos"},
      {{{"row_id", "r2"}}, "failed to update result row: row_id is not editable"},
  };
  for (const auto& [updates, error] : cases) {
    SCOPED_TRACE(updates.dump());
    Reply r = call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", updates}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error_text(), error);
    EXPECT_EQ(core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value(), before);
  }
  // The refused edit left r1 without source files, so deleting it removes the row and has no file
  // to take along.
  EXPECT_EQ(call("delete_result", {{"projectId", id}, {"rowId", "r1"}}).value, true);
  EXPECT_TRUE(fs::exists(state().projects_dir / id / "images" / ".hashes"));
}

// When only the folder flush after a rename fails the change has happened: the commands answer
// it as done, and the imported photo keeps its hash.
TEST_F(StoreCommands, AFailedFolderFlushAfterTheChangeIsNotAnError) {
  // The replies are declared outside the block so that they can be checked once the fault hook and
  // the log capture are gone.
  std::string id, err;
  Reply renamed, updated, up;
  fs::path photo;
  {
    // The hook fails each folder flush whatever the path, so creating the project and writing the
    // rows go through the same fault as the commands under test.
    vxr_core::io::ScopedFaultHook fault(
        [](vxr_core::io::FaultPoint p, const fs::path&) { return p == vxr_core::io::FaultPoint::SyncDir; });
    kardelo_test::LogCapture logged;
    id = create();
    write_rows(id, {{{"row_id", "r1"}}});
    renamed = call("rename_project", {{"projectId", id}, {"name", "新名"}});
    updated = call("update_result", {{"projectId", id}, {"rowId", "r1"}, {"updates", {{"sex", "F"}}}});
    photo = write_file("a.jpg", "photo-a");
    up = call("upload_files", {{"projectId", id}, {"filePaths", {photo.string()}}});
    err = logged.take();
  }
  EXPECT_EQ(renamed.value, true);
  EXPECT_EQ(updated.value, true);
  EXPECT_EQ(stored_row(id)["sex"], "F");
  ASSERT_TRUE(up.ok) << up.error_text();
  EXPECT_EQ(up.value.dump(), "{\"uploaded\":1,\"skipped\":0,\"refused\":[]}");
  // The list must hold one line, the SHA-256 of the photo's plain bytes.
  EXPECT_EQ(core::hash_lines(core::read_plain_file(state().projects_dir / id / "images" / ".hashes").value()),
            std::vector<std::string>{vxr_core::sha256_hex("photo-a")});
  EXPECT_NE(err.find("flush folder of encrypted file"), std::string::npos) << err;
  // Sending the same photo again has to count as skipped. Had the failed flush dropped the hash,
  // it would be stored twice.
  Reply again = call("upload_files", {{"projectId", id}, {"filePaths", {photo.string()}}});
  EXPECT_EQ(again.value.dump(), "{\"uploaded\":0,\"skipped\":1,\"refused\":[]}");
}

TEST_F(StoreCommands, GetResultsShowsTheRecheckedRowsWithoutWriting) {
  recognition::install_row_checks(fake_checks());
  const std::string id = create();
  // The first row agrees with a zone whose digits fail and has a matching name pair, the second
  // agrees with a good zone and has no names, and the third has its two numbers exchanged.
  // Together they cover the MRZ display, the name flag and the swap.
  write_rows(id, {
                     {{"row_id", "bad"},
                      {"mrz_validated", "false"},
                      {"mrz_raw", "BAD|MRZ"},
                      {"passport_number", "P1"},
                      {"date_of_birth", "19900101"},
                      {"passport_expiry_date", "20300101"},
                      {"id_number", "A123"},
                      {"chinese_name", "王大明"},
                      {"english_name", "WANG, TA-MING"},
                      {"name_review", "1"}},
                     {{"row_id", "good"},
                      {"mrz_validated", "false"},
                      {"mrz_raw", "GOOD|MRZ"},
                      {"passport_number", "P1"},
                      {"date_of_birth", "19900101"},
                      {"passport_expiry_date", "20300101"},
                      {"id_number", "A123"}},
                     {{"row_id", "swapped"}, {"mrz_raw", "GOOD|MRZ"}, {"passport_number", "A123"}, {"id_number", "P1"}},
                 });
  const std::string before = core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value();
  Reply r = call("get_results", {{"projectId", id}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.value.size(), 3u);
  // A stored "false" is shown as stored, even though the row agrees with its failing zone (values
  // copied from such a zone agree with it trivially; the operator's edits store "manual").
  EXPECT_EQ(r.value[0]["mrz_validated"], "false");
  // The stored "1" is gone from the view because the names match when they are checked again.
  EXPECT_FALSE(r.value[0].contains("name_review"));
  EXPECT_EQ(r.value[1]["mrz_validated"], "false");
  // Without names the pair cannot match, so the view shows a flag that the stored row does not
  // have.
  EXPECT_EQ(r.value[1]["name_review"], "1");
  EXPECT_EQ(r.value[2]["passport_number"], "P1");
  EXPECT_EQ(r.value[2]["id_number"], "A123");
  // The row was stored with four columns set, and the view fills it up to 25 keys.
  EXPECT_EQ(r.value[2].size(), 25u);
  EXPECT_EQ(core::read_encrypted(core::data_csv_path(state().projects_dir, id)).value(), before);
}

TEST_F(StoreCommands, DeleteRowKeepsPhotosAndDeleteResultRemovesThem) {
  const std::string id = create();
  const fs::path a = write_file("a.jpg", "photo-a");
  const fs::path b = write_file("b.JPG", "photo-b");
  // The same path is given twice, so its second copy counts as skipped, and the path that does not
  // exist is refused without stopping the batch.
  Reply up = call("upload_files",
                  {{"projectId", id}, {"filePaths", {a.string(), b.string(), a.string(), "/nonexistent.jpg"}}});
  ASSERT_TRUE(up.ok) << up.error_text();
  EXPECT_EQ(up.value.dump(),
            "{\"uploaded\":2,\"skipped\":1,\"refused\":[{\"name\":\"nonexistent.jpg\",\"reason\":\"找不到檔案\"}]}");
  const fs::path images = state().projects_dir / id / "images";
  std::vector<std::string> names;
  // The photos have names given by the store, so they are read from the folder. A directory lists
  // its entries in no fixed order, so names[0] may be either photo.
  for (auto& e : fs::directory_iterator(images)) {
    if (e.path().filename() != ".hashes") names.push_back(e.path().filename().string());
  }
  ASSERT_EQ(names.size(), 2u);
  write_rows(id, {{{"row_id", "r1"}, {"source_files", names[0]}}, {{"row_id", "r2"}, {"source_files", names[1]}}});

  // Deleting the row keeps its photo on disk; the same call a second time finds no row and answers
  // false.
  EXPECT_EQ(call("delete_row", {{"projectId", id}, {"rowId", "r1"}}).value, true);
  EXPECT_TRUE(fs::exists(images / names[0]));
  EXPECT_EQ(call("delete_row", {{"projectId", id}, {"rowId", "r1"}}).value, false);

  EXPECT_EQ(call("delete_result", {{"projectId", id}, {"rowId", "r2"}}).value, true);
  EXPECT_FALSE(fs::exists(images / names[1]));
  EXPECT_TRUE(core::read_project_rows(state().projects_dir, id).empty());
  // The photo of r1 is still stored, so it is skipped; that of r2 went away together with its
  // hash, so it can be imported again. The counts of one and one hold whichever photo came first
  // in the listing.
  Reply again = call("upload_files", {{"projectId", id}, {"filePaths", {a.string(), b.string()}}});
  EXPECT_EQ(again.value.dump(), "{\"uploaded\":1,\"skipped\":1,\"refused\":[]}");
}

// Each file the batch cannot take is answered in `refused` with its file name as given and the
// reason, and logged once with its path and cause; the good photos beside them are stored.
TEST_F(StoreCommands, UploadNamesEveryRefusedFileAndWhy) {
  const std::string id = create();
  const fs::path good = write_file("good.jpg", "photo-good");
  const fs::path empty = write_file("empty.jpg", "");
  const fs::path folder = root_ / "in";
  const std::string long_path = "/" + std::string(10u << 20, 'd') + "/long.jpg";
  // The length 5 is given because the literal begins with a NUL byte, where a plain conversion
  // from a C string would stop at once and add nothing. The reply shows that byte as the two
  // characters \0.
  const std::string with_nul = good.string() + std::string("\0.jpg", 5);
  const fs::path fails = write_file("fails.png", "photo-fails");
  const struct {
    std::string path;
    std::string name;
    std::string reason;
    std::string log_part;  // in the one line logged for it; empty: the store's own line
  } cases[] = {
      {empty.string(), "empty.jpg", "檔案是空的", "the file is empty"},
      {(root_ / "missing.jpg").string(), "missing.jpg", "找不到檔案", "No such file or directory"},
      {long_path, "long.jpg", "路徑過長", "File name too long"},
      {with_nul, "good.jpg\\0.jpg", "路徑含有無效的字元", "the path holds a NUL byte"},
      {"relative/a.jpg", "a.jpg", "不是完整路徑", "the path is not absolute"},
      {fails.string(), "fails.png", "無法存入專案", ""},
  };
  // The good photo comes first and must be stored although each path after it is refused.
  Json paths = Json::array({good.string()});
  for (const auto& c : cases) paths.push_back(c.path);
  // The photo whose write fails: its stored name ends in ".png", the only one of the batch.
  kardelo_test::LogCapture logged;
  Reply up = [&] {
    vxr_core::io::ScopedFaultHook fault([](vxr_core::io::FaultPoint p, const fs::path& path) {
      return p == vxr_core::io::FaultPoint::Write && path.extension() == ".png";
    });
    return call("upload_files", {{"projectId", id}, {"filePaths", paths}});
  }();
  const std::vector<std::string> lines = logged.lines();
  ASSERT_TRUE(up.ok) << up.error_text();
  EXPECT_EQ(up.value["uploaded"], 1);
  EXPECT_EQ(up.value["skipped"], 0);
  ASSERT_EQ(up.value["refused"].size(), std::size(cases));
  // The refusals are compared by index, so they have to come in the order in which the paths were
  // sent.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(up.value["refused"][i].dump(), Json({{"name", c.name}, {"reason", c.reason}}).dump());
    std::size_t found = 0;
    for (const auto& line : lines) {
      // The file whose write fails is logged by the store in its own words; the other five are
      // logged by upload_files. Counting the matching lines shows that no refusal is logged twice.
      const bool names_it = c.log_part.empty()
                                ? line.rfind("write_encrypted failed for ", 0) == 0
                                : line.find(c.log_part) != std::string::npos && line.find("upload_files refused") == 0;
      if (names_it) ++found;
    }
    EXPECT_EQ(found, 1u) << logged.text();
  }
  // As many lines as cases means that the good photo logged nothing and that a failed write is not
  // reported by both layers.
  EXPECT_EQ(lines.size(), std::size(cases)) << logged.text();
  // The log names the path, cut short when it is megabytes long.
  for (const auto& line : lines) EXPECT_LT(line.size(), 1000u);
  EXPECT_NE(logged.text().find(empty.string()), std::string::npos);
  EXPECT_FALSE(fs::exists("relative"));
}

// Paths that name something other than a regular file, or a file over the size limit, are
// refused at once with a text naming the path, and nothing of the batch is stored.
TEST_F(StoreCommands, UploadRefusesWhatIsNotARegularFileBeforeStoringAnything) {
  const std::string id = create();
  const fs::path photo = write_file("ok.jpg", "photo");
  // Opening a FIFO for reading waits for a writer, so the kind of file has to be found out before
  // it is opened. Its name ends in .jpg so that the extension cannot be the reason for the
  // refusal.
  const fs::path fifo = root_ / "x.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = root_ / "folder.jpg";
  fs::create_directories(folder);
  const fs::path big = root_ / "big.jpg";
  {
    std::ofstream(big, std::ios::binary) << "x";
    fs::resize_file(big, processing::MAX_UPLOAD_FILE_BYTES + 1);  // sparse: nothing is written
  }
  const fs::path limit = root_ / "limit.jpg";
  {
    std::ofstream(limit, std::ios::binary) << "y";
    // This file has exactly the limit and the one above has a byte more, which pins the
    // comparison: the limit itself is still allowed.
    fs::resize_file(limit, processing::MAX_UPLOAD_FILE_BYTES);
  }
  struct Case {
    fs::path path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo, "：不是一般檔案"},
      {"/dev/zero", "：不是一般檔案"},
      {folder, "：不是一般檔案"},
      {big, "：檔案超過 128 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The good photo stands in front of the bad path, so storing files one by one while checking
    // them would leave it behind.
    Reply up = call("upload_files", {{"projectId", id}, {"filePaths", {photo.string(), c.path.string()}}});
    ASSERT_FALSE(up.ok);
    EXPECT_EQ(up.error_text(), "無法匯入 " + c.path.string() + c.reason);
    // The hash list appears with the first stored photo; its absence shows that nothing of the
    // batch was kept.
    EXPECT_FALSE(fs::exists(state().projects_dir / id / "images" / ".hashes"));
  }
  // A file of exactly the limit is taken, and so is the photo beside it.
  Reply up = call("upload_files", {{"projectId", id}, {"filePaths", {photo.string(), limit.string()}}});
  ASSERT_TRUE(up.ok) << up.error_text();
  EXPECT_EQ(up.value.dump(), "{\"uploaded\":2,\"skipped\":0,\"refused\":[]}");
  // The lock and the id are still answered first.
  EXPECT_EQ(call("upload_files", {{"projectId", ".."}, {"filePaths", {fifo.string()}}}).error_text(),
            "Invalid project ID");
}

TEST_F(StoreCommands, LanImportSchedulesARunOrQueuesTheProject) {
  const std::string id = create("手機上傳");
  std::vector<std::string> started;
  // The hook takes the place of a real run: it notes the project id and reports one photo. It
  // holds started by reference, which is why TearDown has to remove it.
  processing::set_start_processing_hook([&](AppHandle&, const std::string& pid) -> Result<std::uint64_t> {
    started.push_back(pid);
    return std::uint64_t{1};
  });

  // Nothing running: a run is started, then the event is sent.
  auto r1 = processing::import_uploaded_images(app_, id, {{" .JPEG ", "one"}, {"PNG", "two"}, {"jpg", ""}});
  ASSERT_TRUE(r1.ok()) << r1.message();
  // Three photos were sent, but the one with no bytes counts neither as uploaded nor as skipped,
  // as the event below confirms.
  EXPECT_EQ(r1->outcome.uploaded, 2u);
  EXPECT_TRUE(r1->scheduled);
  EXPECT_EQ(started, std::vector<std::string>{id});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "lan-upload-scheduled");
  // The whole text is compared, which also fixes the order of the keys in the payload.
  EXPECT_EQ(events_[0].second.dump(),
            "{\"projectId\":\"" + id + "\",\"projectName\":\"手機上傳\",\"skipped\":0,\"uploaded\":2}");
  std::set<std::string> exts;
  // The extensions were sent as " .JPEG " and "PNG"; they are stored trimmed, in lower case and
  // with a single dot.
  for (auto& e : fs::directory_iterator(state().projects_dir / id / "images")) exts.insert(e.path().extension());
  EXPECT_EQ(exts, (std::set<std::string>{"", ".jpeg", ".png"}));  // "" is .hashes

  // Duplicates only: nothing scheduled, no event, no start.
  auto r2 = processing::import_uploaded_images(app_, id, {{"jpg", "one"}});
  ASSERT_TRUE(r2.ok());
  EXPECT_FALSE(r2->scheduled);
  // The bytes "one" came in before under another extension and still count as a duplicate, so the
  // content decides and not the name.
  EXPECT_EQ(r2->outcome.skipped, 1u);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(started.size(), 1u);

  // A run is going on: the project is queued for a second run instead.
  state().jobs.lock()->insert({id, JobStatus{"processing", 2}});
  auto r3 = processing::import_uploaded_images(app_, id, {{"jpg", "three"}});
  ASSERT_TRUE(r3.ok());
  EXPECT_TRUE(r3->scheduled);
  // A second start during a run must not happen; the count stays at one, and the project id goes
  // into rerun_requests.
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(state().rerun_requests.snapshot().count(id), 1u);
  // The event is sent for a queued run too, so a listener hears of each import that was scheduled.
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(StoreCommands, LanImportWhoseStartFailsQueuesAndStillAnnounces) {
  const std::string id = create();
  fs::remove(state().projects_dir / id / "data.csv");  // the list no longer shows it
  kardelo_test::LogCapture logged;
  // SetUp cleared the start hook and this test sets none, so the attempt to start a run fails with
  // the text that the log shows below.
  auto r = processing::import_uploaded_images(app_, id, {{"jpg", "x"}});
  const std::string err = logged.take();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->scheduled);
  EXPECT_EQ(err, "[lan_server] schedule trigger failed for " + id + ": recognition is not available in this build\n");
  // The failed start does not lose the work: the project is queued, and the import itself still
  // counts as a success.
  EXPECT_EQ(state().rerun_requests.snapshot().count(id), 1u);
  ASSERT_EQ(events_.size(), 1u);
  // The name is taken from the project list, which no longer has this project, so the event
  // carries an empty name.
  EXPECT_EQ(events_[0].second["projectName"], "");

  state().unlocked = false;
  // The id is malformed as well, and the answer "locked" shows that the lock comes first here too.
  auto locked = processing::import_uploaded_images(app_, "..", {{"jpg", "y"}});
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.message(), "locked");
}

}  // namespace
