// Whether TD3 line 1 can be right: the issuing state on ICAO's list (ISO 3166-1 from Debian's
// iso-codes, and ICAO's own codes) and the shape of the name field.
#include <gtest/gtest.h>

#include <string>

#include "mrz/issuing_states.h"
#include "mrz/line1.h"

using namespace vxr_core::mrz;

namespace {

// Builds a full 44-character line from the state code and names. "TWNCHEN<<CHIA<HAO" is 17
// characters, 19 with the prefix, so 25 fillers follow. A short state code must bring its own
// fillers, as in "D<<", and anything beyond 44 characters is cut off.
std::string line1(const std::string& state_and_names) {
  std::string l = "P<" + state_and_names;
  l.resize(44, '<');
  return l;
}

}  // namespace

// The code is compared exactly, without its padding: "D" is listed but "D<" is not, and lower case
// is refused. Callers must strip the fillers first.
TEST(MrzLine1, IssuingStates) {
  const struct {
    const char* code;
    bool listed;
  } cases[] = {
      {"TWN", true},  {"USA", true}, {"DEU", true},  {"CHN", true}, {"HKG", true},  {"SVK", true},
      {"D", true},    {"UTO", true}, {"XXA", true},  {"XXX", true}, {"GBD", true},  {"UNO", true},
      {"EUE", true},  {"XOM", true}, {"RKS", true},  {"TN", false}, {"TWM", false}, {"TVVN", false},
      {"ZZZ", false}, {"", false},   {"twn", false}, {"D<", false}, {"UT0", false}, {"XYZ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_issuing_state(c.code), c.listed);
  }
}

TEST(MrzLine1, NameFieldShape) {
  // The names are the 39 characters after the state code. One double filler may divide surname
  // from given names, and after the next run of fillers nothing may follow: the A in
  // "SPECIMEN<<VZOR<<A" breaks the shape. A truncated name may fill the field to its end, as 22 +
  // 2 + 15 = 39 does.
  const struct {
    const char* what;
    std::string names;
    bool shape;
  } cases[] = {
      {"surname and given names", "CHEN<<CHIA<HAO<<<<<<<<<<<<<<<<<<<<<<<<<<", true},
      {"surname only", "SPECIMEN<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<", true},
      {"parts of the surname", "VAN<DER<BERG<<ANNA<<<<<<<<<<<<<<<<<<<<<<", true},
      {"a truncated name fills the field", "ABCDEFGHIJKLMNOPQRSTUV<<ABCDEFGHIJKLMNO", true},
      {"a truncated name cut after a filler", "ABCDEFGHIJKLMNOPQRSTUV<<ABCDEFGHIJKLMN<", true},
      {"a letter inside the closing filler", "SPECIMEN<<VZOR<<A<<<<<<<<<<<<<<<<<<<<<<<", false},
      {"a letter far into the filler", "SPECIMEN<<VZOR<<<<<<<<<<<<<<<<<<<<<K<<<<", false},
      {"a digit", "NGUYEN<<ANNA<MAR1A<<<<<<<<<<<<<<<<<<<<<<", false},
      {"starts with a filler", "<LI<<HSIAO<HAN<<<<<<<<<<<<<<<<<<<<<<<<<<", false},
      {"three fillers between parts", "LI<<<HSIAO<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<", false},
      {"a foreign character", "M\xC3\x9CLLER<<HANS<<<<<<<<<<<<<<<<<<<<<<<<<", false},
      {"all fillers", std::string(39, '<'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(name_field_has_td3_shape(c.names), c.shape);
  }
}

TEST(MrzLine1, LineThatCanBeRight) {
  // Length, state and name shape must all hold. SVK is a listed state, yet its line fails on the
  // letter after the second double filler, while TVN fails on the state although its names are
  // well formed.
  const struct {
    const char* what;
    std::string line;
    bool right;
  } cases[] = {
      {"a Taiwan line 1", line1("TWNCHEN<<CHIA<HAO"), true},
      {"Germany's D", line1("D<<MUSTERMANN<<ERIKA"), true},
      {"ICAO's specimen state", line1("UTOERIKSSON<<ANNA<MARIA"), true},
      {"a misread state code", line1("TVNCHEN<<CHIA<HAO"), false},
      {"a state that lost a letter", line1("TN<<LI<HA"), false},
      {"a misread name field", line1("SVKSPECIMEN<<VZOR<<A"), false},
      {"the issuing state of a short line", "P<TWN", false},
      {"a line of 45", line1("TWNCHEN<<CHIA<HAO") + "<", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(line1_can_be_right(c.line), c.right);
  }
  // The padding of a short code is removed, which gives the form that the list holds.
  EXPECT_EQ(line1_issuing_state(line1("D<<MUSTERMANN")), "D");
  // Four characters end before the state field does, so the result is empty and not the partial
  // "TW".
  EXPECT_EQ(line1_issuing_state("P<TW"), "");
}

TEST(MrzLine1, RealignedOnItsIssuingState) {
  // A listed state starting at index 1, after a P or a filler and before a letter, means one
  // leading character was lost. The first character is then replaced by "P<": "<TWNCHOU<<YING"
  // grows from 14 to 15 characters and is not padded to 44. If one of these signs is absent, the
  // line comes back unchanged, since a wrong shift would spoil a line that was in place.
  const struct {
    const char* what;
    std::string read;
    std::string realigned;
  } cases[] = {
      {"the P lost", "<TWNCHOU<<YING<YI<<<<<<<<<<<<<<<<<<<<<<<<<<", line1("TWNCHOU<<YING<YI")},
      {"the filler after the P lost", "PTWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<<", line1("TWNLIN<<MEI<HUA")},
      {"a short read line keeps its length", "<TWNCHOU<<YING", "P<TWNCHOU<<YING"},
      {"a line in place stays", line1("TWNCHOU<<YING<YI"), line1("TWNCHOU<<YING<YI")},
      {"a one-letter state in place stays", line1("D<<MUSTERMANN<<ERIKA"), line1("D<<MUSTERMANN<<ERIKA")},
      {"no listed state one position early", "<TWMCHOU<<YING<YI<<<<<<<<<<<<<<<<<<<<<<<<<<",
       "<TWMCHOU<<YING<YI<<<<<<<<<<<<<<<<<<<<<<<<<<"},
      {"the early state is followed by no letter", "<TWN<CHOU<<YING<<<<<<<<<<<<<<<<<<<<<<<<<<<<",
       "<TWN<CHOU<<YING<<<<<<<<<<<<<<<<<<<<<<<<<<<<"},
      {"neither P nor filler first", "XTWNCHOU<<YING<YI<<<<<<<<<<<<<<<<<<<<<<<<<<",
       "XTWNCHOU<<YING<YI<<<<<<<<<<<<<<<<<<<<<<<<<<"},
      {"too short to hold a state", "<TWN", "<TWN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(line1_realigned(c.read), c.realigned);
  }
}
