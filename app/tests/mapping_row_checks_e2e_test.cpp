// The recognition re-checks seen through the real program: get_results shows MRZ agreement,
// repaired numbers and the re-decided name review with the field it is about; update_result
// re-checks edited passport fields against the stored MRZ. The result table is written by the
// test with the store's own writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kardelo_test/test_host_process.h"
#include "project/result_table.h"
#include "support/mrz_fixture.h"

using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;
using mapping_test::Line2;
using mapping_test::mrz_line1;
using vxr_core::project::ResultRow;
using Json = nlohmann::ordered_json;

namespace {

const std::string LINE1 = mrz_line1("TWN", "CHEN", "TA<WEI");

std::string broken_mrz() {
  Line2 l2;
  l2.break_composite = true;
  return LINE1 + "|" + l2.build();
}

ResultRow passport_row(const std::string& row_id, const std::string& validated, const std::string& mrz_raw) {
  ResultRow row;
  for (const char* column : vxr_core::project::RESULT_COLUMNS) row[column] = "";
  row["row_id"] = row_id;
  row["chinese_name"] = "陳大偉";
  row["english_name"] = "CHEN, TA-WEI";
  row["sex"] = "男";
  row["date_of_birth"] = "1990.01.15";
  row["passport_expiry_date"] = "2030.01.01";
  row["passport_number"] = "312345678";
  row["id_number"] = "A123456789";
  row["mrz_validated"] = validated;
  row["mrz_raw"] = mrz_raw;
  row["source_files"] = row_id + ".jpg";
  return row;
}

std::string field(const Json& row, const char* key) {
  return row.contains(key) && row[key].is_string() ? row[key].get<std::string>() : std::string();
}

Json find_row(const Json& rows, const std::string& row_id) {
  for (const auto& r : rows)
    if (field(r, "row_id") == row_id) return r;
  ADD_FAILURE() << "no row " << row_id;
  return Json::object();
}

}  // namespace

TEST(MappingRowChecksE2E, ResultsAndEditsAreRechecked) {
  TempDir data;
  TestHostProcess host(data.path());
  const auto created = host.invoke("create_project", {{"name", "re-check"}});
  ASSERT_TRUE(created.ok) << created.raw;
  const std::string id = created.value["id"].get<std::string>();
  const auto projects = data.path() / "com.zelvor.desktop" / "projects";

  std::vector<ResultRow> rows;
  // Values that agree with a zone that failed its checks are what copying from that zone gives:
  // a stored "false" is shown as stored (only the operator's edits make it "manual").
  rows.push_back(passport_row("r1", "false", broken_mrz()));                   // agrees, MRZ fails: stays false
  rows.push_back(passport_row("r2", "false", LINE1 + "|" + Line2{}.build()));  // MRZ passes: stays false
  auto swapped = passport_row("r3", "false", broken_mrz());
  std::swap(swapped["passport_number"], swapped["id_number"]);
  rows.push_back(swapped);  // repaired, stays false
  auto names = passport_row("r4", "true", LINE1 + "|" + Line2{}.build());
  names["name_review"] = "1";  // stale flag
  rows.push_back(names);
  auto mismatch = passport_row("r5", "manual", broken_mrz());
  mismatch["english_name"] = "LIN, TA-WEI";
  rows.push_back(mismatch);
  // The zone reads CHEN TA WEI, the row holds the printed CHEN, DA-WEI: a different reading of
  // the name, flagged when it was recognised. The flag stays until the English name is edited.
  auto zone_name = passport_row("r6", "true", LINE1 + "|" + Line2{}.build());
  zone_name["english_name"] = "CHEN, DA-WEI";
  zone_name["name_review"] = "1";
  rows.push_back(zone_name);
  auto unflagged = zone_name;
  unflagged["row_id"] = "r7";
  unflagged["name_review"] = "";
  rows.push_back(unflagged);
  // 鍾 was chosen for a 钟 the recogniser read: the flag stays, and the page is told that the
  // Chinese name is the field in doubt.
  auto form = passport_row("r8", "true", "");
  form["chinese_name"] = "鍾大偉";
  form["english_name"] = "CHUNG, TA-WEI";
  form["name_review"] = "1";
  rows.push_back(form);
  ASSERT_TRUE(vxr_core::project::write_project_rows(projects, id, rows).ok());

  const auto results = host.invoke("get_results", {{"projectId", id}});
  ASSERT_TRUE(results.ok) << results.raw;
  const struct {
    const char* row_id;
    const char* validated;
    const char* passport;
    const char* id_number;
    const char* name_review;
    const char* name_review_field;
  } expected[] = {
      {"r1", "false", "312345678", "A123456789", "", ""},
      {"r2", "false", "312345678", "A123456789", "", ""},
      {"r3", "false", "312345678", "A123456789", "", ""},
      {"r4", "true", "312345678", "A123456789", "", ""},
      {"r5", "manual", "312345678", "A123456789", "1", "english_name"},
      {"r6", "true", "312345678", "A123456789", "1", "english_name"},
      {"r7", "true", "312345678", "A123456789", "", ""},
      {"r8", "true", "312345678", "A123456789", "1", "chinese_name"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.row_id);
    const Json row = find_row(results.value, e.row_id);
    EXPECT_EQ(field(row, "mrz_validated"), e.validated);
    EXPECT_EQ(field(row, "passport_number"), e.passport);
    EXPECT_EQ(field(row, "id_number"), e.id_number);
    EXPECT_EQ(field(row, "name_review"), e.name_review);
    EXPECT_EQ(field(row, "name_review_field"), e.name_review_field);
  }
  // Nothing was written back.
  const auto stored = vxr_core::project::read_project_rows(projects, id);
  ASSERT_EQ(stored.size(), 8u);
  EXPECT_EQ(stored[0].at("mrz_validated"), "false");
  EXPECT_EQ(stored[2].at("passport_number"), "A123456789");

  // Edits of passport fields re-check the stored MRZ.
  const struct {
    const char* name;
    const char* row_id;
    Json updates;
    const char* stored_validated;
    const char* stored_name_review;
  } edits[] = {
      {"birth date no longer agrees", "r1", {{"date_of_birth", "1990-01-16"}}, "false", ""},
      {"birth date agrees again", "r1", {{"date_of_birth", "15 JAN 1990"}}, "manual", ""},
      {"a stored true is never re-checked", "r4", {{"passport_number", "999999999"}}, "true", ""},
      {"name edit alone: no re-check, name review re-decided",
       "r5",
       {{"english_name", "CHEN, TA WEI"}, {"name_review", "1"}},
       "manual",
       ""},
      {"name mismatch flagged whatever is sent", "r2", {{"chinese_name", "林大偉"}, {"name_review", ""}}, "false", "1"},
      {"zone name flag stays while the English name is not edited", "r6", {{"sex", "男"}}, "true", "1"},
      {"editing the English name clears it", "r6", {{"english_name", "CHEN, TA-WEI"}}, "true", ""},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    const auto reply = host.invoke("update_result", {{"projectId", id}, {"rowId", e.row_id}, {"updates", e.updates}});
    ASSERT_TRUE(reply.ok) << reply.raw;
    EXPECT_EQ(reply.value, true);
    for (const auto& row : vxr_core::project::read_project_rows(projects, id)) {
      if (row.at("row_id") != e.row_id) continue;
      EXPECT_EQ(row.at("mrz_validated"), e.stored_validated);
      EXPECT_EQ(row.at("name_review"), e.stored_name_review);
    }
  }
}
