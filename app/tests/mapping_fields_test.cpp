// Field review (required columns, dates, sex, numbers) and the document-type review of mapped rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "recognition/field_review.h"

using namespace zelvor_app::recognition;

namespace {

// Passed to the checks as the current day, so no result depends on the clock. The boundary cases
// sit around it: a birth date of 20260315 passes and 20260316 is flagged.
const std::string TODAY = "20260315";

// Baseline that passes the passport review, so whatever a case changes is the sole cause of a
// flag. The birth date uses dots and the other dates use dashes, and both forms must be readable.
// A123456789 holds its checksum: A counts as 10, and the weighted sum is
// 1+0+8+14+18+20+20+18+14+8+9 = 130, a multiple of 10. Ending in 0 gives 121 and ending in 8 gives
// 129, which is how the failing IDs below are formed.
RowMap good_passport() {
  return {{"english_name", "CHEN, TA-WEI"},
          {"date_of_birth", "1990.01.15"},
          {"id_number", "A123456789"},
          {"passport_number", "312345678"},
          {"passport_issue_date", "2020-01-02"},
          {"passport_expiry_date", "2030-01-01"},
          {"sex", "M"}};
}

// Permit counterpart of the passport baseline, with an eight-digit number and no sex, ID number or
// passport number, so a permit has to pass without those columns.
RowMap good_permit() {
  return {{"chinese_name", "陳大偉"},
          {"english_name", "CHEN, DAWEI"},
          {"date_of_birth", "1990-01-15"},
          {"taibaozheng_number", "12345678"},
          {"taibaozheng_valid_from", "20200102"},
          {"taibaozheng_valid_until", "20300101"}};
}

}  // namespace

TEST(MappingFields, PassportFieldReview) {
  struct Case {
    const char* name;
    // Edits the row in place, so a case can erase a column as well as blank it; the two are
    // distinct inputs to the checks.
    std::function<void(RowMap&)> edit;
    bool review;
  };
  // Digits are read year first: 15/01/1990 becomes 15011990, that is year 1501, month 19, day 90,
  // which is no date. The day limit ignores the year, so February 29 passes in 1990 while February
  // 30 does not. Numbers are compared without their dashes, so 312-345-678 equals 312345678.
  const Case cases[] = {
      {"all fields sound", [](RowMap&) {}, false},
      {"blank expiry date", [](RowMap& r) { r["passport_expiry_date"] = " "; }, true},
      {"missing english name", [](RowMap& r) { r.erase("english_name"); }, true},
      {"February 30", [](RowMap& r) { r["date_of_birth"] = "1990-02-30"; }, true},
      {"February 29 without leap year", [](RowMap& r) { r["date_of_birth"] = "1990-02-29"; }, false},
      {"day-first digits read as month 19", [](RowMap& r) { r["date_of_birth"] = "15/01/1990"; }, true},
      {"31 FEB", [](RowMap& r) { r["date_of_birth"] = "31 FEB 1990"; }, true},
      {"0 JAN", [](RowMap& r) { r["date_of_birth"] = "0 JAN 1990"; }, true},
      {"unreadable issue date", [](RowMap& r) { r["passport_issue_date"] = "soon"; }, true},
      {"blank issue date is skipped", [](RowMap& r) { r["passport_issue_date"] = ""; }, false},
      {"birth after today", [](RowMap& r) { r["date_of_birth"] = "20260316"; }, true},
      {"birth today",
       [](RowMap& r) {
         r["date_of_birth"] = "20260315";
         // The issue date has to move too: the baseline's 2020-01-02 would lie before this birth
         // date and raise the flag by itself. Equal dates are in order, so birth, issue and today
         // may coincide.
         r["passport_issue_date"] = "20260315";
       },
       false},
      {"issue after expiry", [](RowMap& r) { r["passport_issue_date"] = "2031-01-01"; }, true},
      {"birth after issue", [](RowMap& r) { r["date_of_birth"] = "2021-01-01"; }, true},
      {"missing issue date skips its comparisons",
       [](RowMap& r) {
         r.erase("passport_issue_date");
         // Later than the baseline's issue date of 2020-01-02, yet before today and the expiry, so
         // only the erased column keeps this row from being flagged.
         r["date_of_birth"] = "2025-01-01";
       },
       false},
      {"birth after expiry",
       [](RowMap& r) {
         // Without an issue date, and with a birth date before today, the one comparison left to
         // fail is birth 2026-03-01 against expiry 2026-02-01.
         r.erase("passport_issue_date");
         r["date_of_birth"] = "2026-03-01";
         r["passport_expiry_date"] = "2026-02-01";
       },
       true},
      {"sex lower-case m", [](RowMap& r) { r["sex"] = " m "; }, false},
      {"sex 女", [](RowMap& r) { r["sex"] = "女"; }, false},
      {"sex X", [](RowMap& r) { r["sex"] = "x"; }, false},
      {"sex empty", [](RowMap& r) { r["sex"] = ""; }, false},
      {"sex male", [](RowMap& r) { r["sex"] = "male"; }, true},
      {"sex missing", [](RowMap& r) { r.erase("sex"); }, false},
      {"same number in both columns", [](RowMap& r) { r["id_number"] = "312-345-678"; }, true},
      {"Taiwan ID with wrong check digit", [](RowMap& r) { r["id_number"] = "A123456780"; }, true},
      {"ID number of another form", [](RowMap& r) { r["id_number"] = "X99"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool flagged_before : {false, true}) {
      RowMap row = good_passport();
      c.edit(row);
      // A flag left from an earlier run must not survive on a row that now passes: the column has
      // to be gone, not set to blank or 0. Running each case both ways proves that the review sets
      // and clears it.
      if (flagged_before) row["field_review"] = "1";
      normalize_row_fields(row, RowKind::Passport, TODAY);
      if (c.review)
        EXPECT_EQ(row["field_review"], "1");
      else
        EXPECT_EQ(row.count("field_review"), 0u);
    }
  }
  // A row with no columns fails the required ones; it is not skipped as having nothing to check.
  RowMap empty;
  normalize_row_fields(empty, RowKind::Passport, TODAY);
  EXPECT_EQ(empty["field_review"], "1");
}

TEST(MappingFields, TravelPermitFieldReview) {
  struct Case {
    const char* name;
    std::function<void(RowMap&)> edit;
    bool field_review;
    bool doc_type_review;
  };
  // The two flags are independent. A number of the wrong form raises the field review alone, as
  // with 1234567 or H1234567. One shaped like a passport number (nine digits) or a Taiwan ID also
  // suggests the wrong kind of document and raises both.
  const Case cases[] = {
      {"sound permit", [](RowMap&) {}, false, false},
      {"blank chinese name", [](RowMap& r) { r["chinese_name"] = ""; }, true, false},
      {"7-digit number", [](RowMap& r) { r["taibaozheng_number"] = "1234567"; }, true, false},
      {"9-digit number", [](RowMap& r) { r["taibaozheng_number"] = "123456789"; }, true, true},
      {"Taiwan ID as number", [](RowMap& r) { r["taibaozheng_number"] = "A123456789"; }, true, true},
      {"other text as number", [](RowMap& r) { r["taibaozheng_number"] = "H1234567"; }, true, false},
      {"valid from after valid until", [](RowMap& r) { r["taibaozheng_valid_from"] = "20310101"; }, true, false},
      {"passport numbers are not compared",
       [](RowMap& r) {
         r["passport_number"] = "1";
         r["id_number"] = "1";
       },
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row = good_permit();
    c.edit(row);
    normalize_row_fields(row, RowKind::Taibaozheng, TODAY);
    check_document_type(row, RowKind::Taibaozheng);
    // The count comes first so that operator[] does not insert a blank column into a row that has
    // no flag.
    EXPECT_EQ(row.count("field_review") == 1 && row["field_review"] == "1", c.field_review);
    EXPECT_EQ(row.count("doc_type_review") == 1 && row["doc_type_review"] == "1", c.doc_type_review);
  }
}

// Which shown fields a field review is about: the fields the workspace names and unlocks, and the
// ones a save checks again. Each failure is laid on the fields it concerns; columns the workspace
// does not show are left out; the kinds come from the row's photo columns.
TEST(MappingFields, ShownFieldsInDoubt) {
  RowMap passport = good_passport();
  passport["passport_source"] = "p.jpg";
  RowMap permit = good_permit();
  permit["taibaozheng_source"] = "t.jpg";
  struct Case {
    const char* name;
    RowMap base;
    std::function<void(RowMap&)> edit;
    // Compared as a vector, so the order of the names is part of the expected result; an empty
    // list means no shown field is in doubt.
    std::vector<std::string> fields;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {"a sound passport", passport, [](RowMap&) {}, {}},
      {"a Taiwan ID failing its checksum", passport, [](RowMap& r) { r["id_number"] = "A123456788"; }, {"id_number"}},
      {"required passport fields blank",
       passport,
       [](RowMap& r) {
         r.erase("date_of_birth");
         r["passport_number"] = " ";
       },
       {"date_of_birth", "passport_number"}},
      {"an impossible birth date", passport, [](RowMap& r) { r["date_of_birth"] = "1990-02-30"; }, {"date_of_birth"}},
      {"an unreadable expiry date", passport, [](RowMap& r) { r["passport_expiry_date"] = "soon"; },
       V{"passport_expiry_date"}},
      {"a birth date after today", passport, [](RowMap& r) { r["date_of_birth"] = "20260316"; }, {"date_of_birth"}},
      {"born after the expiry",
       passport,
       [](RowMap& r) {
         // Leaves birth against expiry as the failing comparison. It concerns two shown columns,
         // so both are named, whereas a birth date after today names only itself.
         r.erase("passport_issue_date");
         r["date_of_birth"] = "2026-03-01";
         r["passport_expiry_date"] = "2026-02-01";
       },
       {"date_of_birth", "passport_expiry_date"}},
      {"issue date after expiry: not shown, not named",
       passport,
       [](RowMap& r) { r["passport_issue_date"] = "2031-01-01"; },
       {}},
      {"unreadable issue date: not shown, not named",
       passport,
       [](RowMap& r) { r["passport_issue_date"] = "soon"; },
       {}},
      {"an unknown sex", passport, [](RowMap& r) { r["sex"] = "male"; }, {"sex"}},
      {"one number in both columns", passport, [](RowMap& r) { r["passport_number"] = "a123456789"; },
       V{"id_number", "passport_number"}},
      {"a sound permit", permit, [](RowMap&) {}, {}},
      {"a permit number of seven digits", permit, [](RowMap& r) { r["taibaozheng_number"] = "0123456"; },
       V{"taibaozheng_number"}},
      {"a permit is not held to the passport's columns", permit, [](RowMap& r) { r["id_number"] = "A123456788"; }, {}},
      {"a row read from both documents answers to both",
       permit,
       [](RowMap& r) {
         r["passport_source"] = "p.jpg";
         r["id_number"] = "A123456788";
         r["passport_number"] = "312345678";
         // With the passport columns filled, the passport side fails only on the ID checksum and
         // the permit side only on its seven digits, giving one name from each.
         r["passport_expiry_date"] = "2030-01-01";
         r["taibaozheng_number"] = "0123456";
       },
       {"id_number", "taibaozheng_number"}},
      {"an older row without photo columns: a permit by its number", permit,
       [](RowMap& r) {
         // With no photo column left, the permit number still present decides the kind; treated as
         // a passport, the row would also be named for its blank passport columns.
         r.erase("taibaozheng_source");
         r["taibaozheng_valid_until"] = "someday";
       },
       V{"taibaozheng_valid_until"}},
      {"an older row without photo columns or numbers: a passport", RowMap{{"english_name", "HSU"}}, [](RowMap&) {},
       V{"date_of_birth", "id_number", "passport_number", "passport_expiry_date"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row = c.base;
    c.edit(row);
    EXPECT_EQ(shown_fields_in_doubt(row, TODAY), c.fields);
  }
  // Every failure of the field checks is laid on some column, so a row the checks flag always
  // names what flagged it (shown or not), and one they pass names nothing.
  RowMap hidden = passport;
  hidden["passport_issue_date"] = "2031-01-01";
  // Issue 2031-01-01 against expiry 2030-01-01 is laid on the issue date alone, which is why the
  // shown fields list is empty for the same row although the review flag is set.
  EXPECT_EQ(columns_in_doubt(hidden, RowKind::Passport, TODAY), V{"passport_issue_date"});
  normalize_row_fields(hidden, RowKind::Passport, TODAY);
  EXPECT_EQ(hidden["field_review"], "1");
  EXPECT_EQ(columns_in_doubt(passport, RowKind::Passport, TODAY), V{});
}

TEST(MappingFields, PassportDocumentType) {
  struct Case {
    const char* name;
    RowMap row;
    bool review;
  };
  // One sign of a passport is enough: a zone marked true or manual, a nine-digit number once
  // trimmed, or an ID of Taiwan form in either letter case. The row is flagged when none is
  // present.
  const Case cases[] = {
      {"MRZ false, 8-digit number, no ID",
       {{"mrz_validated", "false"}, {"passport_number", "12345678"}, {"id_number", " "}},
       true},
      {"MRZ manual", {{"mrz_validated", "manual"}, {"passport_number", "12345678"}}, false},
      {"MRZ true", {{"mrz_validated", "true"}}, false},
      {"9-digit passport number", {{"passport_number", " 312345678 "}}, false},
      {"Taiwan-form ID number (checksum not needed)", {{"id_number", "a123456780"}}, false},
      {"empty row", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row = c.row;
    check_document_type(row, RowKind::Passport);
    EXPECT_EQ(row.count("doc_type_review") == 1, c.review);
  }
  // The flag is never removed here.
  RowMap flagged{{"mrz_validated", "true"}, {"doc_type_review", "1"}};
  // A validated zone raises no flag by itself, so the 1 that remains is the earlier one. This
  // differs from normalize_row_fields, which drops a stale field_review.
  check_document_type(flagged, RowKind::Passport);
  EXPECT_EQ(flagged["doc_type_review"], "1");
  // Travel permit: an empty row or a missing number changes nothing.
  RowMap empty;
  check_document_type(empty, RowKind::Taibaozheng);
  // Also shows that looking up the absent number leaves no blank column behind.
  EXPECT_TRUE(empty.empty());
}

TEST(MappingFields, LocalDateDigits) {
  const std::string d = local_date_digits();
  ASSERT_EQ(d.size(), 8u);
  for (char c : d) EXPECT_TRUE(c >= '0' && c <= '9');
  // Fixed-width digits in year, month, day order sort as text the way the dates do. The real clock
  // is read here, so only a lower bound can be tested.
  EXPECT_GE(d, "20240101");
}
