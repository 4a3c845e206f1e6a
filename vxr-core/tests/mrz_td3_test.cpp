// The TD3 parser on the ICAO 9303 specimen and on corrupted variants of it, the check digits and
// the century rules around the current year.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "mrz/century.h"
#include "mrz/td3.h"
#include "year_override.h"

using vxr_core::mrz::CenturyRule;
using vxr_core::mrz::expand_mrz_date;
using vxr_core::mrz::mrz_check_digit;
using vxr_core::mrz::MrzRecord;
using vxr_core::mrz::parse_mrz_td3;
using vxr_test::ScopedYear;

namespace {

// ICAO Doc 9303 part 4 specimen.
const std::string ICAO_L1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
// The helpers below cut this line by position: number 0-8 and its check digit 9, nationality
// 10-12, birth 13-18 and 19, sex 20, expiry 21-26 and 27, personal number 28-41 and 42, composite
// 43.
const std::string ICAO_L2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";

// Line 2 of a zone with the given personal-number field and check characters, with the other
// check digits recomputed so that only the personal-number rules decide.
std::string line2_with_personal(const std::string& field14, char check) {
  // The field must be exactly 14 characters: 28 + 14 + 1 makes 43, and the composite digit then
  // falls on the last position.
  std::string l2 = ICAO_L2.substr(0, 28) + field14 + check;
  // The composite covers number, birth, expiry and personal number with their check digits.
  // Nationality and sex are left out, so errors there go unnoticed by it.
  std::string composite = l2.substr(0, 10) + l2.substr(13, 7) + l2.substr(21, 22);
  // The result is dereferenced without a test, so the input may hold only digits, capital letters
  // and fillers.
  return l2 + static_cast<char>('0' + *mrz_check_digit(composite));
}

// Line 2 with new birth and expiry fields, all check digits recomputed.
std::string line2_with_dates(const std::string& birth, const std::string& expiry) {
  // The 15 characters taken from position 28 are the specimen's personal number and its check
  // digit, which stay valid. With the birth and expiry digits recomputed as well, a rejected line
  // can only be due to the dates themselves.
  std::string l2 = ICAO_L2.substr(0, 13) + birth + static_cast<char>('0' + *mrz_check_digit(birth)) + "F" + expiry +
                   static_cast<char>('0' + *mrz_check_digit(expiry)) + ICAO_L2.substr(28, 15);
  std::string composite = l2.substr(0, 10) + l2.substr(13, 7) + l2.substr(21, 22);
  return l2 + static_cast<char>('0' + *mrz_check_digit(composite));
}

}  // namespace

TEST(MrzTd3, SpecimenYieldsItsFields) {
  // Two-digit years are expanded against the current year, so it is pinned to keep the expected
  // dates true whenever the test runs. In 2026 a birth year of 74 becomes 1974, while the expiry
  // year 12 becomes 2012.
  ScopedYear year(2026);
  MrzRecord r = parse_mrz_td3(ICAO_L1, ICAO_L2);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.lines[0], ICAO_L1);
  EXPECT_EQ(r.lines[1], ICAO_L2);
  EXPECT_EQ(r.surname, "ERIKSSON");
  EXPECT_EQ(r.given_names, "ANNA MARIA");
  EXPECT_EQ(r.document_number, "L898902C3");
  EXPECT_EQ(r.nationality, "UTO");
  EXPECT_EQ(r.birth_date, "1974.08.12");
  EXPECT_EQ(r.expiry_date, "2012.04.15");
  EXPECT_EQ(r.sex, "F");
  EXPECT_EQ(r.personal_number, "ZE184226B");
}

// Each case changes one character and leaves the check digits alone. The birth date becomes
// 740822, still a real day, but its sum rises from 122 to 125, so the digit would have to be 5 and
// the line's 2 no longer fits.
TEST(MrzTd3, OneAlteredCharacterBreaksValidity) {
  ScopedYear year(2026);
  struct Case {
    const char* what;
    int pos;
    char replacement;
  };
  const Case cases[] = {
      {"document number digit", 3, '5'},  {"document check digit", 9, '7'},
      {"birth date digit", 17, '2'},      {"birth check digit", 19, '3'},
      {"expiry date digit", 26, '6'},     {"expiry check digit", 27, '8'},
      {"personal number char", 30, '7'},  {"personal check digit", 42, '2'},
      {"composite check digit", 43, '1'}, {"nationality (composite excludes it)", 10, 'X'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string l2 = ICAO_L2;
    // A replacement equal to the original character would leave the specimen valid and test
    // nothing.
    ASSERT_NE(l2[c.pos], c.replacement);
    l2[c.pos] = c.replacement;
    MrzRecord r = parse_mrz_td3(ICAO_L1, l2);
    if (c.pos == 10) {
      // Nationality is outside every check digit: the zone stays valid.
      EXPECT_TRUE(r.valid);
      EXPECT_EQ(r.nationality, "XTO");
    } else {
      EXPECT_FALSE(r.valid);
      EXPECT_TRUE(r.document_number.has_value());  // the fields are still read
    }
  }
}

TEST(MrzTd3, CheckDigitValues) {
  struct Case {
    const char* text;
    int digit;
  };
  // Characters are weighted 7, 3, 1 in turn and the sum is taken modulo 10: 740812 gives 49 + 12 +
  // 0 + 56 + 3 + 2 = 122, so 2. Fillers count as 0, which is why an empty text and a run of
  // fillers both give 0.
  const Case cases[] = {
      {"L898902C3", 6}, {"740812", 2}, {"120415", 9}, {"ZE184226B<<<<<", 1}, {"", 0}, {"<<<<", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mrz_check_digit(c.text), c.digit);
  }
  // A character without a value gives no digit at all, which callers must keep apart from the
  // digit 0 of an empty text.
  EXPECT_FALSE(mrz_check_digit("AB-1").has_value());
  EXPECT_FALSE(mrz_check_digit("ab").has_value());
}

// A wrong length or a foreign character stops the parser before it reads fields, because the
// positions could no longer be relied on. That differs from a failed check digit, where the fields
// are still filled in.
TEST(MrzTd3, WrongFormKeepsCleanedLinesOnly) {
  struct Case {
    const char* what;
    std::string l1, l2, clean1, clean2;
  };
  // Only the first letter is lowered, and that is enough: the parser does not change case to make
  // a line fit.
  const std::string lower1 = "p" + ICAO_L1.substr(1);
  const Case cases[] = {
      {"line 2 of 43", ICAO_L1, ICAO_L2.substr(0, 43), ICAO_L1, ICAO_L2.substr(0, 43)},
      {"line 2 of 45", ICAO_L1, ICAO_L2 + "<", ICAO_L1, ICAO_L2 + "<"},
      {"line 1 of 43", ICAO_L1.substr(1), ICAO_L2, ICAO_L1.substr(1), ICAO_L2},
      {"lower-case letter", lower1, ICAO_L2, lower1, ICAO_L2},
      {"foreign character", ICAO_L1, ICAO_L2.substr(0, 43) + "\xC2\xAB", ICAO_L1, ICAO_L2.substr(0, 43) + "\xC2\xAB"},
      {"empty", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MrzRecord r = parse_mrz_td3(c.l1, c.l2);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.lines[0], c.clean1);
    EXPECT_EQ(r.lines[1], c.clean2);
    // None of the eight fields may be set, so a caller never sees values from a line of the wrong
    // form.
    EXPECT_FALSE(r.document_number || r.birth_date || r.expiry_date || r.sex || r.nationality || r.surname ||
                 r.given_names || r.personal_number);
  }
}

TEST(MrzTd3, SpacesInsideAndWhiteSpaceAroundAreRemoved) {
  ScopedYear year(2026);
  // Groups split by spaces, a tab and an ideographic space (U+3000) around the line.
  std::string l1 = "\t P<UTO ERIKSSON<<ANNA<MARIA <<<<<<<<<<<<<<<<<<<\xE3\x80\x80";
  std::string l2 = " L898902C3 6 UTO 7408122 F 1204159 ZE184226B<<<<< 1 0 \n";
  MrzRecord r = parse_mrz_td3(l1, l2);
  EXPECT_TRUE(r.valid);
  // The record keeps the cleaned lines, not the text passed in, so they can be compared with other
  // zones directly.
  EXPECT_EQ(r.lines[0], ICAO_L1);
  EXPECT_EQ(r.lines[1], ICAO_L2);
  // A no-break space inside the line is not a plain space: not removed, so the form fails.
  MrzRecord nbsp = parse_mrz_td3(ICAO_L1, ICAO_L2.substr(0, 10) + "\xC2\xA0" + ICAO_L2.substr(10));
  EXPECT_FALSE(nbsp.valid);
  EXPECT_FALSE(nbsp.sex.has_value());
}

TEST(MrzTd3, PersonalNumberFillerRules) {
  ScopedYear year(2026);
  struct Case {
    const char* what;
    std::string field;
    char check;
    bool valid;
    std::optional<std::string> personal;
  };
  // A filler as check character is accepted only for an empty field. A lone A at the last place
  // weighs 10 × 3 = 30, so its digit would be 0, and reading "<" as 0 would let it through; the
  // case must still fail. An inner filler keeps its place in the sum but is dropped from the
  // value: "AB<12" gives AB12.
  const Case cases[] = {
      {"all fillers, check <", std::string(14, '<'), '<', true, std::nullopt},
      {"all fillers, check 0", std::string(14, '<'), '0', true, std::nullopt},
      {"digit in field, check <", "1" + std::string(13, '<'), '<', false, "1"},
      {"letter in field, check <", std::string(13, '<') + "A", '<', false, "A"},
      {"all fillers, check 1", std::string(14, '<'), '1', false, std::nullopt},
      {"number with right digit", "ZE184226B<<<<<", '1', true, "ZE184226B"},
      {"number with letter as check", "ZE184226B<<<<<", 'A', false, "ZE184226B"},
      {"filler inside the number", "AB<12<<<<<<<<<", static_cast<char>('0' + *mrz_check_digit("AB<12<<<<<<<<<")), true,
       "AB12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MrzRecord r = parse_mrz_td3(ICAO_L1, line2_with_personal(c.field, c.check));
    EXPECT_EQ(r.valid, c.valid);
    // The optional itself is compared, so an empty field must give no number, not an empty string.
    EXPECT_EQ(r.personal_number, c.personal);
  }
}

TEST(MrzTd3, DateValidity) {
  ScopedYear year(2026);
  struct Case {
    const char* birth;
    bool valid;
    const char* expanded;
  };
  // The helper recomputes the check digits, so the calendar rule alone decides. The year plays no
  // part in the length of February, hence 29 passes for 1975 and 30 never does.
  const Case cases[] = {
      {"740229", true, "1974.02.29"},   // February 29 allowed in every year
      {"750229", true, "1975.02.29"},   // also in a non-leap year
      {"740230", false, "1974.02.30"},  //
      {"740431", false, "1974.04.31"},  // 31 April
      {"741301", false, "1974.13.01"},  // month 13 still fills the field
      {"740100", false, "1974.01.00"},  // day 00
      {"740001", false, "1974.00.01"},  // month 00
      {"741231", true, "1974.12.31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.birth);
    MrzRecord r = parse_mrz_td3(ICAO_L1, line2_with_dates(c.birth, "300101"));
    EXPECT_EQ(r.valid, c.valid);
    // The expanded date is present even when it is impossible, so callers must look at the valid
    // flag before they use it.
    EXPECT_EQ(r.birth_date, c.expanded);
    EXPECT_EQ(r.expiry_date, "2030.01.01");
  }
  // A check digit that matches a non-digit date field cannot exist: the field must be digits.
  MrzRecord letters = parse_mrz_td3(ICAO_L1, line2_with_dates("74O812", "300101"));
  // The letter O has a value of its own, so a matching check digit can be computed for this field.
  // The rejection therefore rests on the rule that dates hold digits only.
  EXPECT_FALSE(letters.valid);
  EXPECT_FALSE(letters.birth_date.has_value());
}

TEST(MrzTd3, NamesFromLine1) {
  struct Case {
    const char* what;
    std::string names39;  // characters 5..43
    std::optional<std::string> surname, given;
  };
  // Only the first double filler divides the names. Without one there are no given names at all,
  // while one followed by nothing but fillers gives an empty string. Later fillers turn into
  // spaces one for one, so "MEI<<LING" keeps two.
  const Case cases[] = {
      {"no << at all", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLM",
       std::nullopt},
      {"surname then fillers only", "WANG" + std::string(35, '<'), "WANG", ""},
      {"compound surname", "VAN<DER<BERG<<JAN<PIETER" + std::string(15, '<'), "VAN DER BERG", "JAN PIETER"},
      {"later << kept as space", "LIN<<MEI<<LING" + std::string(25, '<'), "LIN", "MEI  LING"},
      {"single < between letters", "CHEN<TA" + std::string(32, 'X'), "CHEN TAXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.names39.size(), 39u);
    // Five characters and the 39 of the case make the 44 the parser requires; any other length
    // would leave both names unset.
    MrzRecord r = parse_mrz_td3("P<TWN" + c.names39, ICAO_L2);
    EXPECT_EQ(r.surname, c.surname);
    EXPECT_EQ(r.given_names, c.given);
  }
}

TEST(MrzTd3, FieldsKeepOrDropFillers) {
  ScopedYear year(2026);
  // Two-letter nationality keeps its filler; a filler inside the document number is dropped.
  std::string l2 = "AB<123<<<" + std::string("0") + "D<<" + ICAO_L2.substr(13);
  MrzRecord r = parse_mrz_td3(ICAO_L1, l2);
  // The padding stays in the nationality, so it has to be stripped before a comparison with a bare
  // "D".
  EXPECT_EQ(r.nationality, "D<<");
  EXPECT_EQ(r.document_number, "AB123");
}

TEST(MrzCentury, RulesAroundTheCurrentYear) {
  struct Case {
    std::int64_t year;
    const char* six;
    CenturyRule rule;
    const char* expanded;
  };
  // A birth year later than the current one moves back a century: in 2026, 26 stays 2026 and 27
  // becomes 1927. An expiry more than 50 years past moves forward: in 2080, 2029 + 50 is 2079, so
  // 29 becomes 2129, while 30 reaches 2080 exactly and stays.
  const Case cases[] = {
      {2026, "300115", CenturyRule::Birth, "1930.01.15"},  {2026, "260115", CenturyRule::Birth, "2026.01.15"},
      {2026, "270115", CenturyRule::Birth, "1927.01.15"},  {2026, "000229", CenturyRule::Birth, "2000.02.29"},
      {2026, "300115", CenturyRule::Expiry, "2030.01.15"}, {2026, "990115", CenturyRule::Expiry, "2099.01.15"},
      {2026, "750115", CenturyRule::Expiry, "2075.01.15"}, {2080, "100115", CenturyRule::Expiry, "2110.01.15"},
      {2080, "300115", CenturyRule::Expiry, "2030.01.15"},  // c + 50 == Y stays in the century
      {2080, "290115", CenturyRule::Expiry, "2129.01.15"}, {2080, "810115", CenturyRule::Birth, "1981.01.15"},
      {2080, "801399", CenturyRule::Birth, "2080.13.99"},  // month and day copied untested
      {-5, "300115", CenturyRule::Birth, "1930.01.15"},    // unreadable year: 2026
      {-5, "990115", CenturyRule::Expiry, "2099.01.15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + " " + c.six);
    ScopedYear year(c.year);
    EXPECT_EQ(expand_mrz_date(c.six, c.rule), c.expanded);
  }
  // The input must be exactly six digits. Five, seven or a letter O give no date, and nothing is
  // guessed or cut.
  EXPECT_FALSE(expand_mrz_date("90011", CenturyRule::Birth).has_value());
  EXPECT_FALSE(expand_mrz_date("9001150", CenturyRule::Birth).has_value());
  EXPECT_FALSE(expand_mrz_date("9O0115", CenturyRule::Birth).has_value());
}

TEST(MrzCentury, SystemClockGivesTheLocalYear) {
  // With no source set, current_year falls back to the system clock, which is what this test
  // compares.
  vxr_core::mrz::set_local_year_source(nullptr);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Local time is used, not UTC, because around New Year the two can lie in different years. The
  // reentrant call writes into the caller's own structure.
  localtime_r(&now, &tm);
  // tm_year counts from 1900, so 126 stands for 2026.
  EXPECT_EQ(vxr_core::mrz::current_year(), static_cast<std::uint32_t>(tm.tm_year + 1900));
}
