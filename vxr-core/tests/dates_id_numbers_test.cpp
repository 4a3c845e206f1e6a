// ID-number checks: Taiwan national identification numbers (form and check digit) and plain
// runs of 8 or 9 digits.
#include <gtest/gtest.h>

#include "text/id_numbers.h"

using namespace vxr_core::text;

TEST(TaiwanId, FormAndChecksum) {
  struct Case {
    const char* text;
    bool format, checksum;
  };
  const Case cases[] = {
      {"A123456789", true, true},
      {"A123456788", true, false},  // one wrong digit
      {"A123456780", true, false},
      {"a123456789", true, true},  // upper-cased first
      {"  A123456789\t", true, true},
      {"F131104093", true, true},
      {"F131104094", true, false},
      {"A323456783", false, true},  // second character 3: form fails, checksum does not look at it
      {"A12345678", false, false},
      {"A1234567890", false, false},
      {"1123456789", false, false},
      {"A12345678X", false, false},
      {"", false, false},
      {"Ａ123456789", false, false},  // full-width letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_taiwan_id_format(c.text), c.format);
    EXPECT_EQ(taiwan_id_checksum_ok(c.text), c.checksum);
    EXPECT_EQ(is_taiwan_id(c.text), c.format && c.checksum);
  }
}

TEST(TaiwanId, LettersOutOfAlphabeticalOrder) {
  // I, O and W..Z carry codes out of alphabetical order; each number below is valid only with
  // its own letter's code, and the same digits under the neighbouring letter fail.
  struct Case {
    const char* valid;
    const char* other_letter;
  };
  const Case cases[] = {
      {"I212345671", "J212345671"}, {"O212345672", "P212345672"}, {"W212345679", "V212345679"},
      {"X212345677", "W212345677"}, {"Y212345678", "Z212345678"}, {"Z212345670", "Y212345670"},
      {"O100000004", "N100000004"}, {"K212345678", "J212345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.valid);
    EXPECT_TRUE(is_taiwan_id(c.valid));
    EXPECT_FALSE(is_taiwan_id(c.other_letter));
  }
}

TEST(DigitRuns, EightAndNine) {
  struct Case {
    const char* text;
    bool eight, nine;
  };
  const Case cases[] = {
      {"12345678", true, false},      {" 12345678 ", true, false},
      {"1234 5678", false, false},    {"123456789", false, true},
      {"\t123456789\n", false, true}, {"1234567", false, false},
      {"1234567a", false, false},     {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_eight_digits(c.text), c.eight);
    EXPECT_EQ(is_nine_digits(c.text), c.nine);
  }
}
