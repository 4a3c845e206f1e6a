// Date normalisation: the month-name, six-digit and eight-digit forms, the two-digit years under
// the birth century rule, and the compact fall-back.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/dates.h"
#include "year_override.h"

using vxr_core::text::normalize_date_or_compact;
using vxr_core::text::normalize_date_text;
using vxr_core::text::strip_date_separators;
using vxr_test::ScopedYear;

TEST(DatesNormalize, FormsWithCurrentYear2026) {
  ScopedYear year(2026);
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      // month-name form, any letter case and separators
      {"15 JAN 1990", "19900115"},
      {"15-Jan-1990", "19900115"},
      {"15JAN90", "19900115"},
      {"15/jan/1990", "19900115"},
      {"15.Jan.1990", "19900115"},
      {"  5 MAR 1990\t", "19900305"},
      {"31 FEB 1990", "19900231"},  // day not compared with the month
      {"0 JAN 1990", "19900100"},   // day 0 accepted
      {"+7 DEC 1990", "19901207"},  // "+" belongs to the number form
      {"15 JAN +9", "20090115"},    // "+" counts in the year's length
      {"15 JAN +990", std::nullopt},
      {"+ JAN 1990", std::nullopt},
      {"15 JAN 1899", std::nullopt},
      {"32 JAN 1990", std::nullopt},
      {"JAN 1990", std::nullopt},
      {"15 JAN 199", std::nullopt},
      {"15 JAN 19900", std::nullopt},
      {"1A JAN 1990", std::nullopt},
      {"15 JAN 26", "20260115"},    // current year allowed
      {"15 JAN 27", "19270115"},    // birth rule also for any date
      {"15 MAY 2030", "20300515"},  // four-digit years are taken as printed
      // six-digit form
      {"900115", "19900115"},
      {"900231", std::nullopt},
      {"900431", std::nullopt},
      {"901301", std::nullopt},
      {"900100", std::nullopt},
      {"000229", "20000229"},
      {"000230", std::nullopt},
      {"300115", "19300115"},
      {"90-01-15", "19900115"},
      // eight-digit form
      {"1990-01-15", "19900115"},
      {"1990/01/15", "19900115"},
      {"1990.01.15", "19900115"},  // the MRZ date form
      {"15/01/1990", "15011990"},  // never reordered
      {"99999999", "99999999"},
      // nothing
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"1990115", std::nullopt},
      {"abc", std::nullopt},
      {"\xEF\xBC\x91\xEF\xBC\x99\xEF\xBC\x99\xEF\xBC\x90", std::nullopt},  // full-width digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_date_text(c.text), c.expected);
  }
}

TEST(DatesNormalize, TwoDigitYearsFollowTheCurrentYear) {
  struct Case {
    std::int64_t year;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {1990, "15JAN90", "19900115"}, {2089, "15JAN90", "19900115"}, {2090, "15JAN90", "20900115"},
      {1989, "15JAN90", "18900115"}, {2026, "260101", "20260101"},  {2025, "260101", "19260101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + c.text);
    ScopedYear year(c.year);
    EXPECT_EQ(normalize_date_text(c.text), c.expected);
  }
}

TEST(DatesNormalize, OrCompactFallsBackOnCompactedText) {
  ScopedYear year(2026);
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"15 jan 1990", "19900115"}, {" 3 1 2 3-4567 / 8.9 ", "3123456789"},
      {"ab 12-34", "AB1234"},      {"straße", "STRASSE"},  // full upper-casing
      {"900231", "900231"},        {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_date_or_compact(c.text), c.expected);
  }
  EXPECT_EQ(strip_date_separators(" a-b/c.d\te"), "abcd\te");
}
