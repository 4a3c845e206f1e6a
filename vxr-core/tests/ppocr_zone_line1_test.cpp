// The second reading of zone line 1: where its names part ends in the first reading, and when the
// names read again on their own replace the first reading's.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/ppocr/zone_line1.h"

namespace vxr_core::engine::ppocr {
namespace {

// Pads a names part with fillers to the 44 characters of a passport MRZ line. `resize` would also
// cut a longer text, so pass at most 44.
std::string filled(std::string names) {
  names.resize(44, '<');
  return names;
}

// A first reading whose characters were read four steps apart, the first at step 0.
ZoneReading read_every_fourth_step(const std::string& text) {
  // `steps` runs parallel to the text, one entry per character: a full line of 44 ends with step
  // 172, inside the 176 steps the tests pass.
  ZoneReading r{text, {}};
  for (std::size_t i = 0; i < text.size(); ++i) r.steps.push_back(4 * i);
  return r;
}

TEST(ZoneLine1, NamesPartFraction) {
  // 176 steps over 1408 columns: 8 columns a step, 32 a character; the margin is 6 × 1408 ÷ 44.
  const double margin = 6.0 * 1408 / 44;
  // The expected fraction is the end of the last names character plus the margin, over the line's
  // own width. In the first row that character has index 14 and step 56, so it ends at 57 × 8 =
  // 456; with the margin of 192 that is 648 ÷ 1408, about 0.46. In the last row the same sum gives
  // 1352 ÷ 1408, about 0.96, which is refused.
  const struct {
    const char* what;
    std::string text;
    std::size_t input_width;
    std::optional<double> fraction;
  } cases[] = {
      {"names that lost letters end at their last character", "<TWNCHOU<<ING<I" + std::string(28, '<'), 1408,
       (57 * 8 + margin) / 1408},
      {"spaces in the closing filler are no character",
       "P<TWNLI<<AN" + std::string(20, '<') + " " + std::string(12, '<'), 1408, (41 * 8 + margin) / 1408},
      {"letters read inside the filler end the names", "<<<<AN" + std::string(30, '<'), 1408, (21 * 8 + margin) / 1408},
      {"a line of nothing but fillers: its first half", std::string(33, '<'), 1408, 0.5},
      {"a batch wider than the line: steps span more columns", "P<TWNLI<<AN" + std::string(33, '<'), 1600,
       (41 * 1600.0 / 176 + margin) / 1408},
      {"line 2 has no closing filler", "3030901053TWN7401282F3008100H259782473<<<<66", 1408, std::nullopt},
      {"three closing fillers are too few", "P<TWNABCDEFGHIJKLMNOPQRSTUVWXYZ<<ABCDEF<<<", 1408, std::nullopt},
      {"fewer than 30 zone characters are no zone line", "P<TWNLI<<AN" + std::string(18, '<'), 1408, std::nullopt},
      {"names over most of the line", "P<TWNABCDEFGHIJKLMNOPQRSTUVWXYZ<<ABCD" + std::string(7, '<'), 1408,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<double> got =
        zone_names_part_fraction(read_every_fourth_step(c.text), 176, c.input_width, 1408);
    // Once both sides are known to agree on having a value, `*c.fraction` can be read whenever
    // `got` is set.
    ASSERT_EQ(got.has_value(), c.fraction.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.fraction, 1e-9);
    }
  }
  // With zero steps there is no width per step to compute, so the result is empty even for a good
  // line.
  EXPECT_EQ(zone_names_part_fraction(read_every_fourth_step(filled("P<TWNLI<<AN")), 0, 1408, 1408), std::nullopt);
  // Characters without recorded steps have no position, so the end of the names can't be placed.
  EXPECT_EQ(zone_names_part_fraction(ZoneReading{filled("P<TWNLI<<AN"), {}}, 176, 1408, 1408), std::nullopt);
}

// The second reading wins when it holds the first one's characters in order and adds to them or
// turns digits into letters. "<TWNCHOU<<ING<I" has 15 characters and gains a P and two Ys to make
// 18, then fillers up to 44. A 1 may stand for I, but the 4 in "L4N" may not. The second reading
// must also end in at least two fillers, as proof that the names were not cut off.
TEST(ZoneLine1, MendedFromTheNamesReadAlone) {
  const struct {
    const char* what;
    std::string first;
    std::string second;
    std::optional<std::string> mended;
  } cases[] = {
      {"the P and each Y after a filler come back", filled("<TWNCHOU<<ING<I"), "P<TWNCHOU<<YING<YI<<<<",
       filled("P<TWNCHOU<<YING<YI")},
      {"a first reading of fillers only", std::string(33, '<'), "P<TWNLIU<<EN<YU<<<<<<", filled("P<TWNLIU<<EN<YU")},
      {"letters the first reading placed in the filler", filled("<<<<AN"), "P<TWNOU<<YI<AN<<<",
       filled("P<TWNOU<<YI<AN")},
      {"digits the first reading read for letters", filled("P<TN1<<E<1NG"), "P<TWNLIN<<MEI<LING<<<<<",
       filled("P<TWNLIN<<MEI<LING")},
      {"as long as the first, its digits read as letters", filled("P<TWNL1<<YA<T1NG"), "P<TWNLI<<YA<TING<<<<",
       filled("P<TWNLI<<YA<TING")},
      {"a digit that stands for no letter there", filled("P<TWNL4N"), "P<TWNLIN<<MEI<<<<", std::nullopt},
      {"a letter read otherwise: the readings disagree", filled("P<TWNCHOU<<YING"), "P<TWNCHAU<<YING<YI<<<",
       std::nullopt},
      {"nothing added", filled("P<TWNLI<<AN"), "P<TWNLI<<AN<<<<<", std::nullopt},
      {"fewer characters than the first", filled("P<TWNLI<<AN<MEI"), "P<TWNLI<<AN<<<", std::nullopt},
      {"the second ends in a letter: cut inside the names", filled("P<TWNLI<<AN"), "P<TWNLI<<AN<MEI", std::nullopt},
      {"one filler shown is not enough", filled("P<TWNLI<<AN"), "P<TWNLI<<AN<MEI<", std::nullopt},
      {"the second does not start as line 1", filled("<TWNLI<<AN"), "<TWNLIN<<AN<<<<", std::nullopt},
      {"names longer than a line", filled("P<TWN"), "P<TWN" + std::string(40, 'A') + "<<<", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Compares the optionals themselves, so a mended line where none is expected fails just as a
    // wrong line does.
    EXPECT_EQ(mended_zone_line1(c.first, c.second), c.mended);
  }
}

TEST(ZoneLine1, ZoneCharacters) {
  // Letters are raised to capitals, and digits and fillers stay. Spaces and the quotation marks,
  // which take several bytes each in UTF-8, are dropped.
  EXPECT_EQ(zone_characters(" p<twn Lin<<Mei «9» "), "P<TWNLIN<<MEI9");
  // Text with no zone character at all gives an empty string, not an error.
  EXPECT_EQ(zone_characters("姓名"), "");
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
