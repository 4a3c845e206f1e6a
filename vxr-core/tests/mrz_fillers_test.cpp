// Zone fillers read wrongly: a line 2 that lost fillers, and filler runs holding the characters a
// "<" is misread as.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mrz/fillers.h"
#include "mrz/td3.h"

using namespace vxr_core::mrz;

namespace {

// The ICAO 9303 specimen: its personal number field ends in a run of five fillers.
const std::string ICAO_L1 = "P<UTOERIKSSON<<ANNA<MARIA<<<<<<<<<<<<<<<<<<<";
const std::string ICAO_L2 = "L898902C36UTO7408122F1204159ZE184226B<<<<<10";
// A Taiwan zone: nine-digit number, ID number, four fillers.
const std::string TWN_L1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
const std::string TWN_L2 = "3123456785TWN8507158F3203086A123456789<<<<74";

std::string without(std::string line, std::size_t at, std::size_t n) { return line.erase(at, n); }

}  // namespace

TEST(MrzFillers, TheFixturesValidate) {
  EXPECT_TRUE(line2_check_digits_hold(ICAO_L2));
  EXPECT_TRUE(line2_check_digits_hold(TWN_L2));
  EXPECT_TRUE(parse_mrz_td3(TWN_L1, TWN_L2).valid);
}

TEST(MrzFillers, RestoreMissingFillers) {
  std::string wrong_digit = without(TWN_L2, 38, 1);
  wrong_digit[3] = '9';
  struct Case {
    const char* what;
    std::string line2;
    std::optional<std::string> mended;
  };
  const Case cases[] = {
      {"one filler short (43)", without(TWN_L2, 38, 1), TWN_L2},
      {"two fillers short (42)", without(TWN_L2, 39, 2), TWN_L2},
      {"three fillers short (41)", without(TWN_L2, 38, 3), TWN_L2},
      {"the specimen one filler short", without(ICAO_L2, 37, 1), ICAO_L2},
      {"a misread digit: no candidate passes", wrong_digit, std::nullopt},
      {"a digit lost, not a filler", without(TWN_L2, 2, 1), std::nullopt},
      {"four short (40) is not mended", without(TWN_L2, 38, 4), std::nullopt},
      {"a TD2-length line is never filled", TWN_L2.substr(0, 36), std::nullopt},
      {"a whole line is left alone", TWN_L2, std::nullopt},
      {"a foreign character", without(TWN_L2, 38, 1).replace(0, 1, "#"), std::nullopt},
      {"no filler run to fill", std::string(43, '1'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(restore_missing_fillers(c.line2), c.mended);
  }
}

TEST(MrzFillers, SuspectFillerRuns) {
  // Check digits that pass over misread fillers: two digits whose weighted sum is 0 modulo 10
  // leave both the personal number's and the composite check digit as they were.
  std::string digits_in_run = TWN_L2;
  digits_in_run.replace(38, 4, "<<55");  // 5 × 7 + 5 × 3 = 50
  ASSERT_TRUE(line2_check_digits_hold(digits_in_run));
  std::string kk_before_run = TWN_L2;
  kk_before_run.replace(38, 2, "KK");
  std::string twn_k_id = TWN_L2;
  twn_k_id[28] = 'K';
  struct Case {
    const char* what;
    std::string line1, line2;
    bool suspect;
  };
  const Case cases[] = {
      {"a clean Taiwan zone", TWN_L1, TWN_L2, false},
      {"the specimen", ICAO_L1, ICAO_L2, false},
      {"digits after fillers in the personal number", TWN_L1, digits_in_run, true},
      {"KK right before the fillers", TWN_L1, kk_before_run, true},
      {"an ID number beginning with K", TWN_L1, twn_k_id, false},
      {"a document number ending in a filler", TWN_L1, "12345678<" + TWN_L2.substr(9), false},
      {"a digit after a filler in the document number", TWN_L1, "1234567<1" + TWN_L2.substr(9), true},
      {"K in the names' filler tail", "P<TWNLIN<<MEI<HUA<<<<<<<K<<<<<<<<<<<<<<<<<<<", TWN_L2, true},
      {"a digit in the names' filler tail", "P<TWNLIN<<MEI<HUA<<<<<4<<<<<<<<<<<<<<<<<<<<<", TWN_L2, true},
      {"names with K after single and double fillers", "P<TWNKUO<<KAI<KANG<<<<<<<<<<<<<<<<<<<<<<<<<<", TWN_L2, false},
      {"short lines are read as far as they go", "P<TWN", "3123", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(has_suspect_fillers(c.line1, c.line2), c.suspect);
  }
}
