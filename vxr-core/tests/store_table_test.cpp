// The result table: the exact CSV written, the lenient reading rules, row removal and update.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "kardelo_test/faults.h"
#include "kardelo_test/log_capture.h"
#include "project/file_key.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "store_test_util.h"

namespace {

using namespace vxr_core::project;
using store_test::slurp;
using store_test::TempDir;
namespace fs = std::filesystem;

// Twenty-five column names and one line feed, spelled out here so that renaming, moving or adding
// a column makes the exact comparisons below fail. A full record therefore holds 24 commas, and
// the expected rows pad with that number less the commas already written: "r1,,,F" has 3, so 21
// follow.
const std::string HEADER =
    "row_id,chinese_name,english_name,sex,date_of_birth,id_number,passport_number,passport_issue_date,"
    "passport_expiry_date,place_of_birth,nationality,taibaozheng_number,taibaozheng_valid_from,"
    "taibaozheng_valid_until,taibaozheng_issue_count,taibaozheng_issuing_place,mrz_validated,mrz_raw,"
    "passport_source,taibaozheng_source,source_files,name_review,field_review,doc_type_review,field_corrected\n";

// Each case is checked in both directions: the rows must give exactly this text, and reading the
// text must give the values back, including those with quotes, commas and line breaks inside.
TEST(ResultTable, WrittenForm) {
  struct Case {
    const char* what;
    std::vector<ResultRow> rows;
    std::string csv;
  } cases[] = {
      {"no rows: header alone", {}, HEADER},
      {"row without keys: 24 commas", {ResultRow{}}, HEADER + std::string(24, ',') + "\n"},
      {"plain values, unknown key dropped",
       {{{"row_id", "ab12cd34"}, {"sex", "M"}, {"extra", "x"}, {"field_corrected", "passport_id_swapped"}}},
       HEADER + "ab12cd34,,,M" + std::string(21, ',') + "passport_id_swapped\n"},
      {"quoting only where needed, spaces kept",
       {{{"row_id", "a,b"},
         {"chinese_name", "say \"hi\""},
         {"english_name", " x "},
         {"sex", "l1\nl2"},
         {"date_of_birth", "c\rd"},
         {"id_number", "''"}}},
       HEADER + "\"a,b\",\"say \"\"hi\"\"\", x ,\"l1\nl2\",\"c\rd\",''" + std::string(19, ',') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_to_csv(c.rows), c.csv);
    if (!c.rows.empty()) {
      auto back = rows_from_csv(c.csv);
      ASSERT_EQ(back.size(), c.rows.size());
      // Keys that are no column are skipped because the writer drops them. Looking one up with []
      // would also insert it and push the size checked below to 26.
      for (const auto& [k, v] : c.rows[0]) {
        if (is_result_column(k)) {
          EXPECT_EQ(back[0][k], v) << k;
        }
      }
      // Every column comes back as a key, even when its field was empty: the row written without
      // keys returns with 25 empty values.
      EXPECT_EQ(back[0].size(), 25u);
    }
  }
}

// Reading is lenient: a bad record is left out and the rest still load, while an unreadable header
// gives no rows at all. Names come from the text's own header and need not be result columns,
// hence the short "a,b" tables.
TEST(ResultTable, ReadingRules) {
  struct Case {
    const char* what;
    // The BOM is a separate literal where "a,b" follows it, since a hex escape takes in every hex
    // digit after it and "\xBFa" would be read as one escape.
    std::string csv;
    std::vector<ResultRow> rows;
  } cases[] = {
      {"empty text", "", {}},
      {"header only", HEADER, {}},
      {"other column order read by name", "sex,row_id\nF,r1\n", {{{"sex", "F"}, {"row_id", "r1"}}}},
      {"record with another field count dropped",
       "a,b\n1,2\n1\n1,2,3\n3,4\n",
       {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}}},
      {"CRLF, CR, BOM and empty lines",
       "\xEF\xBB\xBF"
       "a,b\r\n\r\n1,2\r3,4\n\n",
       {{{"a", "1"}, {"b", "2"}}, {{"a", "3"}, {"b", "4"}}}},
      {"quoted fields with separators and doubled quotes",
       "a,b\n\"x,\"\"y\"\"\",\"l1\r\nl2\"\n",
       {{{"a", "x,\"y\""}, {"b", "l1\r\nl2"}}}},
      {"record not valid UTF-8 dropped", "a\n\xff\nok\n", {{{"a", "ok"}}}},
      {"header not valid UTF-8: empty table", "\xff,b\n1,2\n", {}},
      {"repeated header name keeps the later column", "a,a\n1,2\n", {{{"a", "2"}}}},
      {"no final line feed", "a\nlast", {{{"a", "last"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_from_csv(c.csv), c.rows);
  }
}

class ProjectTable : public ::testing::Test {
 protected:
  // The project folder has to exist before any table is written, because a table write does not
  // create it.
  void SetUp() override { fs::create_directories(dir.path() / "p1"); }
  fs::path csv() const { return data_csv_path(dir.path(), "p1"); }
  // Stores text as given, without going through the row writer, so a test can set up tables that
  // writer would not produce. A failed ASSERT here returns from this helper only; the calling test
  // carries on.
  void write_plain(const std::string& text) { ASSERT_TRUE(write_encrypted(csv(), text).ok()); }
  // Dereferences the result unchecked, so the table must already exist and be readable.
  std::string plain() const { return *read_encrypted(csv()); }
  TempDir dir;
};

// Failing each write step of a table rewrite in turn: the table is then the old one or the new
// one, whole.
TEST_F(ProjectTable, EachFailedStepOfARewriteLeavesTheOldOrTheNewTable) {
  const std::vector<ResultRow> old_rows = {{{"row_id", "r1"}, {"sex", "F"}}, {{"row_id", "r2"}, {"sex", "M"}}};
  const std::vector<ResultRow> new_rows = {{{"row_id", "r1"}, {"sex", "M"}}};
  ASSERT_TRUE(write_project_rows(dir.path(), "p1", old_rows).ok());
  // Both expected texts are read back from real writes, so the check does not depend on the CSV
  // layout. They must differ, or an old table could not be told from a new one.
  const std::string old_text = plain();
  ASSERT_TRUE(write_project_rows(dir.path(), "p1", new_rows).ok());
  const std::string new_text = plain();
  ASSERT_NE(old_text, new_text);
  kardelo_test::LogCapture logged;  // a failed folder flush is a warning line
  // The old table is put back before the rewrite, so every step starts from the same state. The
  // rewrite's own result is ignored, since a failed step may leave either table; step 0 alone must
  // end with the new one.
  const int steps = kardelo_test::for_each_fault([&] { write_plain(old_text); },
                                                 [&] { (void)write_project_rows(dir.path(), "p1", new_rows); },
                                                 [&](const kardelo_test::InjectedFault& f) {
                                                   SCOPED_TRACE(f.step);
                                                   const std::string now = plain();
                                                   EXPECT_TRUE(now == old_text || now == new_text) << now;
                                                   if (f.step == 0) EXPECT_EQ(now, new_text);
                                                 });
  // Guards against passing for lack of work: with no steps visited, the checks above would never
  // have run.
  EXPECT_GE(steps, 4);
}

// A missing file and a missing project folder both read as no rows, not as an error.
TEST_F(ProjectTable, MissingTableReadsEmptyAndRemoveCreatesNothing) {
  EXPECT_TRUE(read_project_rows(dir.path(), "p1").empty());
  EXPECT_TRUE(read_project_rows(dir.path(), "nope").empty());
  EXPECT_FALSE(remove_row(dir.path(), "p1", "r1").has_value());
  EXPECT_FALSE(fs::exists(csv()));
}

// A lenient read followed by a write loses data: "short" has one field where the header has three
// and is dropped, the "extra" column goes, and the remaining record takes the standard column
// order.
TEST_F(ProjectTable, RewriteNormalisesTheFile) {
  write_plain("sex,row_id,extra\r\nF,r1,x\r\nshort\r\n");
  auto rows = read_project_rows(dir.path(), "p1");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(write_project_rows(dir.path(), "p1", rows).ok());
  EXPECT_EQ(plain(), HEADER + "r1,,,F" + std::string(21, ',') + "\n");
}

// Even an empty row list has to open a file, so the missing folder shows up as an error that names
// the failing step.
TEST_F(ProjectTable, WriteWithoutFolderFailsAtOpen) {
  auto r = write_project_rows(dir.path(), "gone", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("open encrypted temp file"), std::string::npos);
}

// A removal returns the row's photo names, split at "|" and trimmed, with U+3000 counted as a
// space: "a.jpg| b.jpg||" gives a.jpg and b.jpg. With two rows called "dup" only the first goes,
// which the returned photos prove, as the remaining ids alone could not.
TEST_F(ProjectTable, RemoveRow) {
  struct Case {
    const char* what;
    std::string row_id;
    std::optional<std::vector<std::string>> photos;
    std::vector<std::string> left;
  } cases[] = {
      {"first of two sharing an id", "dup", std::vector<std::string>{"a.jpg", "b.jpg"}, {"dup", "other"}},
      {"photo list trimmed, empty parts dropped", "other", std::vector<std::string>{"c.png"}, {"dup", "dup"}},
      {"no such id", "none", std::nullopt, {"dup", "dup", "other"}},
      {"case-sensitive", "DUP", std::nullopt, {"dup", "dup", "other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_plain("row_id,source_files\ndup,a.jpg| b.jpg||\ndup,z.jpg\nother,\u3000c.png \n");
    // Compares the stored bytes, not the decrypted text, so even a rewrite with the same content
    // would count as a change if it altered the file.
    const std::string before = slurp(csv());
    EXPECT_EQ(remove_row(dir.path(), "p1", c.row_id), c.photos);
    std::vector<std::string> left;
    for (auto& row : read_project_rows(dir.path(), "p1")) left.push_back(row["row_id"]);
    EXPECT_EQ(left, c.left);
    // A row that is not found leaves the file byte for byte.
    if (!c.photos) {
      EXPECT_EQ(slurp(csv()), before);
    }
  }
}

TEST_F(ProjectTable, FailedRewriteKeepsTheRow) {
  write_plain("row_id\nr1\n");
  {
    // The hook fails only the rename, and the inner block ends its life before the table is read
    // again. A failed removal gives the same empty result as an unknown id, so a returned photo
    // list means the row is gone.
    vxr_core::io::ScopedFaultHook fault(
        [](vxr_core::io::FaultPoint p, const fs::path&) { return p == vxr_core::io::FaultPoint::Rename; });
    EXPECT_FALSE(remove_row(dir.path(), "p1", "r1").has_value());
  }
  EXPECT_EQ(read_project_rows(dir.path(), "p1").size(), 1u);
}

TEST_F(ProjectTable, ApplyRowUpdate) {
  ASSERT_TRUE(write_project_rows(dir.path(), "p1", {{{"row_id", "r1"}}, {{"row_id", "r2"}, {"sex", "F"}}}).ok());
  // An empty value clears the field, and a row_id equal to the target's own is accepted.
  auto r = apply_row_update(dir.path(), "p1", "r2", {{"sex", ""}, {"chinese_name", "王小明"}, {"row_id", "r2"}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  auto rows = read_project_rows(dir.path(), "p1");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["row_id"], "r2");
  EXPECT_EQ(rows[1]["sex"], "");
  EXPECT_EQ(rows[1]["chinese_name"], "王小明");

  const std::string before = slurp(csv());
  // An unknown id is not an error: the call succeeds with false and leaves the file alone. Callers
  // need to check both the status and the value.
  auto none = apply_row_update(dir.path(), "p1", "r9", {{"sex", "M"}});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  EXPECT_EQ(slurp(csv()), before);
}

// Edits that would reach other rows or files are refused and write nothing: a row's id (edits
// and deletions find rows by it) and photo names that are not the store's own photos.
TEST_F(ProjectTable, ApplyRowUpdateRefusesIdsAndForeignPhotoNames) {
  ASSERT_TRUE(
      write_project_rows(dir.path(), "p1", {{{"row_id", "r1"}, {"source_files", "abcdef12.jpg"}}, {{"row_id", "r2"}}})
          .ok());
  const std::string before = plain();
  struct Case {
    std::map<std::string, std::string> updates;
    const char* error;  // null: accepted
  } cases[] = {
      {{{"row_id", "r2"}}, "row_id is not editable"},
      {{{"row_id", ""}, {"sex", "M"}}, "row_id is not editable"},
      {{{"source_files", ".hashes"}}, "source_files may name only stored photos"},
      {{{"source_files", "abcdef12.jpg|abcdef12.pp.jpg"}}, "source_files may name only stored photos"},
      {{{"source_files", "../x.jpg"}}, "source_files may name only stored photos"},
      // A key that is no column would be dropped silently: refused, with the key (cut short).
      {{{"sex", "F"}, {"bogus", "x"}}, "沒有這個欄位：bogus"},
      {{{"row_id", "r1"}, {"source_files", " abcdef12.jpg | 0123abcd.png "}}, nullptr},
      {{{"source_files", ""}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "accepted");
    // Accepted cases change the table, so each case starts again from the same text.
    write_plain(before);
    auto r = apply_row_update(dir.path(), "p1", "r1", c.updates);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
      EXPECT_EQ(plain(), before);
    } else {
      ASSERT_TRUE(r.ok()) << r.message();
      EXPECT_TRUE(*r);
    }
  }
  // The last accepted case cleared source_files, so the table is reset before comparing with it
  // again. Of the 100 characters in the key, the message keeps 64 and adds an ellipsis.
  write_plain(before);
  auto long_key = apply_row_update(dir.path(), "p1", "r1", {{std::string(100, 'k'), "x"}});
  ASSERT_FALSE(long_key.ok());
  EXPECT_EQ(long_key.message(), "沒有這個欄位：" + std::string(64, 'k') + "…");
  EXPECT_EQ(plain(), before);
}

// A table that would lose something when read (a header that is not the columns, as under
// another key, or a record of the wrong field count or not UTF-8) is never rewritten.
TEST_F(ProjectTable, TablesThatWouldLoseRecordsAreNeverRewritten) {
  struct Case {
    const char* what;
    std::string plain;
    bool rewritable;
  } cases[] = {
      {"good", "row_id,sex\nr1,M\n", true},
      {"with a BOM and CRLF", "\xEF\xBB\xBFrow_id,sex\r\nr1,M\r\n", true},
      {"empty", "", true},
      {"only line breaks", "\n\r\n", true},
      {"unknown column", "row_id,nickname\nr1,x\n", false},
      {"header not UTF-8", "row_id,\xff\nr1,x\n", false},
      {"scrambled with another key", vxr_core::project::scramble("row_id,sex\nr1,M\n"), false},
      {"short record", "row_id,sex\nr1,M\nr2\n", false},
      {"long record", "row_id,sex\nr1,M,extra\n", false},
      {"record not UTF-8", "row_id,sex\nr1,\xfe\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = rows_for_rewrite(c.plain);
    EXPECT_EQ(rows.ok(), c.rewritable) << (rows.ok() ? "" : rows.message());
    if (c.rewritable) continue;
    EXPECT_EQ(rows.error().code, EBADMSG);
    write_plain(c.plain);
    const std::string before = slurp(csv());
    // Sex is a valid column and an unknown id would still return ok, so an error here can only
    // come from the state of the table.
    auto update = apply_row_update(dir.path(), "p1", "r1", {{"sex", "F"}});
    EXPECT_FALSE(update.ok());
    EXPECT_FALSE(remove_row(dir.path(), "p1", "r1").has_value());
    EXPECT_EQ(slurp(csv()), before);
  }
}

}  // namespace
