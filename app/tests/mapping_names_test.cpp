// Name matching and passport romanisation: the pinyin table built from Unihan, the passport
// spellings derived from it, the family-name table, and the three row operations on names.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recognition/names.h"
#include "recognition/pinyin.h"
#include "recognition/romanisation.h"
#include "support/mrz_fixture.h"
#include "text/unicode.h"

using namespace zelvor_app::recognition;
using Strings = std::vector<std::string>;

namespace {

// Turns a literal holding one character into its code point. A literal of any other length fails
// the test and is named in the message; an empty one yields 0 so that nothing is indexed.
char32_t cp(const char* utf8) {
  const auto u = vxr_core::text::to_u32(utf8);
  EXPECT_EQ(u.size(), 1u) << utf8;
  return u.empty() ? 0 : u[0];
}

Strings readings_of(const char* utf8) {
  Strings out;
  for (auto r : pinyin_readings(cp(utf8))) out.emplace_back(r);
  return out;
}

bool has(const Strings& list, const std::string& s) { return std::find(list.begin(), list.end(), s) != list.end(); }

}  // namespace

TEST(MappingNames, PinyinReadingsAreTheUnionOfMandarinFieldsInPlainForm) {
  // Only the first reading has a fixed place. The others are checked for presence, so their order
  // may change without failing the test.
  struct Case {
    const char* ch;
    std::string first;     // customary reading comes first
    Strings must_contain;  // readings that only some fields give
  };
  // The literals with ü are broken off before a following e, because a hex escape takes in every
  // hex digit after it and e is one.
  const Case cases[] = {
      {"曾", "ceng", {"zeng"}},
      {"單", "dan", {"shan", "chan"}},
      {"陳", "chen", {}},
      {"張", "zhang", {}},
      {"樂", "le", {"yue"}},
      {"略",
       "l\xC3\xBC"
       "e",
       {}},
      {"呂", "l\xC3\xBC", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    const Strings r = readings_of(c.ch);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front(), c.first);
    for (const auto& m : c.must_contain) EXPECT_TRUE(has(r, m)) << m;
    // each once, plain: lower-case ASCII letters or "ü" only
    EXPECT_EQ(std::set<std::string>(r.begin(), r.end()).size(), r.size());
    for (const auto& s : r) {
      for (std::size_t i = 0; i < s.size(); ++i) {
        // ü takes two bytes in UTF-8. The extra increment together with the loop's own steps over
        // both; otherwise its bytes would fail the letter check below. In "lüe" the index goes
        // from 0 to 1, then to 3. A vowel with a tone mark would fail, which is how the plain form
        // is enforced.
        if (s.compare(i, 2, "\xC3\xBC") == 0) {
          ++i;
          continue;
        }
        EXPECT_TRUE(s[i] >= 'a' && s[i] <= 'z') << s;
      }
    }
  }
  // Characters the table does not know: Latin, a CJK character without a Mandarin reading, PUA.
  EXPECT_TRUE(pinyin_readings(U'A').empty());
  EXPECT_TRUE(pinyin_readings(U'\u3402').empty());
  EXPECT_TRUE(pinyin_readings(U'\uE000').empty());
}

TEST(MappingNames, PassportSpellingsFromPinyin) {
  struct Case {
    const char* ch;
    // Variants from a character's further readings may follow the listed ones, so only the start
    // of the result is compared.
    Strings expected_prefix;  // the variants of the customary reading, in order
  };
  // In these rows the pinyin itself in capitals comes first and older romanisations follow. For 謝,
  // read xie, the initial x becomes HS and then S, each without and with a closing H: XIE, HSIE,
  // HSIEH, SIE, SIEH.
  const Case cases[] = {
      {"張", {"ZHANG", "CHANG"}},
      {"徐", {"XU", "HSU", "SU"}},
      {"詞", {"CI", "TSI", "TSU", "TSIH"}},
      {"何", {"HE", "HO", "HEH"}},
      {"雄", {"XIONG", "HSIONG", "HSIUNG", "SIONG", "SIUNG"}},
      {"呂", {"L\xC3\xBC", "LU"}},
      {"志", {"ZHI", "CHI", "CHIH"}},
      {"國", {"GUO", "KUO", "KO"}},
      {"家", {"JIA", "CHIA", "TSIA"}},
      {"謝", {"XIE", "HSIE", "HSIEH", "SIE", "SIEH"}},
      {"偉", {"WEI"}},
      {"而", {"ER", "ERH"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    const auto got = pinyin_to_passport_spelling(cp(c.ch));
    ASSERT_TRUE(got.has_value());
    // The result must be at least as long as the prefix before an iterator that far into it may be
    // formed on the next line.
    ASSERT_GE(got->size(), c.expected_prefix.size());
    EXPECT_EQ(Strings(got->begin(), got->begin() + static_cast<long>(c.expected_prefix.size())), c.expected_prefix);
    EXPECT_EQ(std::set<std::string>(got->begin(), got->end()).size(), got->size()) << "duplicates";
  }
  // 曾 also carries the surname reading zeng, so its Wade-Giles form TSENG is derivable.
  EXPECT_TRUE(has(*pinyin_to_passport_spelling(cp("曾")), "TSENG"));
  // Readings that start with y take their Wade-Giles forms too; a vowel alone is no spelling of
  // a reading that starts with y.
  for (const auto& [ch, spelling] : {std::pair{"彥", "YEN"},
                                     {"永", "YUNG"},
                                     {"怡", "I"},
                                     {"怡", "YIH"},
                                     {"有", "YU"},
                                     {"月", "YUEH"},
                                     {"玉", "YUH"},
                                     {"宇", "YU"}}) {
    SCOPED_TRACE(ch);
    // Only membership is checked here, since these forms have no promised position in the list.
    EXPECT_TRUE(has(*pinyin_to_passport_spelling(cp(ch)), spelling)) << spelling;
  }
  EXPECT_FALSE(has(*pinyin_to_passport_spelling(cp("宇")), "U"));
  EXPECT_FALSE(has(*pinyin_to_passport_spelling(cp("雅")), "A"));
  // A character without readings gives no value at all, which is distinct from an empty list of
  // spellings.
  EXPECT_FALSE(pinyin_to_passport_spelling(U'A').has_value());
  EXPECT_FALSE(pinyin_to_passport_spelling(U'\u3402').has_value());
}

TEST(MappingNames, SurnameTable) {
  // The exact size is pinned, so adding or removing a row means changing this number too.
  EXPECT_EQ(SURNAME_SPELLINGS.size(), 80u);
  std::set<char32_t> seen;
  for (const auto& row : SURNAME_SPELLINGS) {
    // insert reports false for a character already seen, so a second row for the same character
    // fails. The cast is needed for the message because C++20 does not allow a char32_t to be
    // written to a narrow stream.
    EXPECT_TRUE(seen.insert(row.character).second) << static_cast<unsigned>(row.character);
    EXPECT_GE(row.count, 2u);
  }
  struct Case {
    const char* ch;
    std::optional<Strings> expected;
  };
  // Traditional 陳 and simplified 陈 each need an entry of their own. 施 is a surname the table does
  // not hold, and the name matching test further down depends on that absence. The order of the
  // spellings is compared as well.
  const Case cases[] = {
      {"曾", Strings{"TSENG", "ZENG", "TSANG", "CHAN", "CHIN"}},
      {"陳", Strings{"CHEN", "CHAN", "TAN"}},
      {"陈", Strings{"CHEN", "CHAN", "TAN"}},
      {"謝", Strings{"HSIEH", "XIE", "SIA", "CHIA", "TSE", "SEAH"}},
      {"黃", Strings{"HUANG", "HWANG", "WONG", "NG", "OOI"}},
      {"施", std::nullopt},
      {"大", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ch);
    EXPECT_EQ(surname_passport_spelling(cp(c.ch)), c.expected);
  }
}

TEST(MappingNames, ConsonantClasses) {
  // The class is coarse so that pinyin and Wade-Giles spellings of one syllable meet: B and P
  // share a class, as do D and T, and G and K. All the sibilants, and R too, fall into S. Clusters
  // are recognised before single letters: HSU gives S but HAO gives H, and TSENG gives S but TA
  // gives T. A word starting with Y, V or a vowel has no class, and so can contradict nothing.
  const std::pair<const char*, std::optional<char>> cases[] = {
      {"PENG", 'P'},        {"bo", 'P'},          {"HSU", 'S'},         {"SHIH", 'S'},        {"CHANG", 'S'},
      {"TSENG", 'S'},       {"ZHANG", 'S'},       {"JO", 'S'},          {"QIU", 'S'},         {"XU", 'S'},
      {"RU", 'S'},          {"TA", 'T'},          {"DA", 'T'},          {"KUO", 'K'},         {"GUO", 'K'},
      {"FU", 'F'},          {"HAO", 'H'},         {"LIN", 'L'},         {"MING", 'M'},        {"NAN", 'N'},
      {"WEI", 'W'},         {"YU", std::nullopt}, {"AN", std::nullopt}, {"VU", std::nullopt}, {"", std::nullopt},
      {"  ", std::nullopt}, {" ts ", 'S'},        {"H", 'H'},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(consonant_class(text), expected);
  }
}

TEST(MappingNames, TokensAndKeys) {
  EXPECT_EQ(ascii_letter_tokens("Chen, Ta-wei"), (Strings{"CHEN", "TA", "WEI"}));
  // Anything but an ASCII letter separates tokens, so Ü splits the word and is lost. The key below
  // behaves differently: it folds ß to SS.
  EXPECT_EQ(ascii_letter_tokens("MÜLLER o'neil"), (Strings{"M", "LLER", "O", "NEIL"}));
  EXPECT_EQ(ascii_letter_tokens(" ,- "), Strings{});
  // The key removes differences of case and punctuation, so that two layouts of one name compare
  // equal.
  EXPECT_EQ(english_name_key("CHEN, TA-WEI"), english_name_key("Chen Ta Wei"));
  // Runs of separators shrink to one space and the ends are trimmed.
  EXPECT_EQ(english_name_key("  chen,ta.wei  "), "CHEN TA WEI");
  EXPECT_EQ(english_name_key("straße"), "STRASSE");
  // The key stays strict about letters. That TA and DA may be the same syllable is a matter for
  // the romanisation tables.
  EXPECT_NE(english_name_key("CHEN, TA WEI"), english_name_key("CHEN, DA WEI"));
}

TEST(MappingNames, ReconcileVisibleEnglishName) {
  struct Case {
    const char* name;
    std::optional<std::string> english, visible;
    std::optional<std::string> expected;
  };
  // The printed name replaces the mapped one when both have the same key or when it can be taken
  // for another reading of the same name. A line with nothing in common with the mapped name is
  // discarded, since a comma alone does not make it a name.
  const Case cases[] = {
      {"same key: printed form wins", "CHEN, TA WEI", "CHEN,TA-WEI", "CHEN,TA-WEI"},
      {"a different reading of the name: the printed one", "CHEN, TA WEI", "CHEN, DA WEI", "CHEN, DA WEI"},
      {"an unrelated comma line keeps the mapped one", "SMITH, JOHN", "TEXAS, U.S.A.", "SMITH, JOHN"},
      {"zone letters missing: the printed one", "CHN, CHIA-HA", "CHEN, CHIA-HAO", "CHEN, CHIA-HAO"},
      {"zone digits for letters: the printed one", "CH3N, CH1A-HA0", "CHEN, CHIA-HAO", "CHEN, CHIA-HAO"},
      {"blank english name takes the visible one", "  ", "anything 1", "anything 1"},
      {"missing english name takes the visible one", std::nullopt, "LIN, MEI", "LIN, MEI"},
      {"blank visible name changes nothing", "CHEN, TA WEI", " ", "CHEN, TA WEI"},
      {"no visible name changes nothing", "CHEN, TA WEI", std::nullopt, "CHEN, TA WEI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row;
    // A missing column and a blank one are separate inputs, so the column is created only when the
    // case has a value.
    if (c.english) row["english_name"] = *c.english;
    if (c.visible) row["english_name_visible"] = *c.visible;
    reconcile_visible_english_name(row);
    // The visible name is consumed whether or not it was used.
    EXPECT_EQ(row.count("english_name_visible"), 0u);
    // Every case expects a name, and the column must be shown to exist before operator[] below
    // could create it.
    ASSERT_EQ(row.count("english_name"), 1u);
    EXPECT_EQ(row["english_name"], *c.expected);
  }
}

TEST(MappingNames, ZoneNameAgainstAnotherReading) {
  struct Case {
    const char* zone;
    const char* other;
    ZoneNameReading expected;
  };
  // The results fall into four groups. Degraded means that the zone lost letters or shows digits
  // in their place, but nothing readable contradicts the other name. Different means that a
  // readable letter disagrees or that there are surplus ones. A digit that resembles a letter
  // counts as that letter: 0 is O, so HA0 fits HAO but not HAD. TAN must be Unrelated although T,
  // A and N occur in that order in the printed sentence, so finding the letters in sequence is not
  // enough.
  const Case cases[] = {
      {"CHEN CHIA HAO", "CHEN, CHIA-HAO", ZoneNameReading::Same},
      {"CH3N CH1A HA0", "CHEN, CHIA-HAO", ZoneNameReading::Degraded},   // unreadable and misread letters
      {"CH0N CHIA HAO", "CHEN, CHIA-HAO", ZoneNameReading::Different},  // 0 is an O, not an E
      {"5ANG 8IN 6AO", "SANG, BIN-GAO", ZoneNameReading::Degraded},     // 5 S, 8 B, 6 G
      {"CHEN CHIA HA0", "CHEN, CHIA-HAD", ZoneNameReading::Different},
      {"CHEN CHIA HA", "CHEN, CHIA-HAO", ZoneNameReading::Degraded},  // a letter dropped
      {"CHENCHIA HAO", "CHEN, CHIA-HAO", ZoneNameReading::Degraded},  // split lost
      {"CHEN", "CHEN, CHIA-HAO", ZoneNameReading::Degraded},          // given names lost
      {"TAN", "THIS PASSPORT IS VALID FOR ALL COUNTRIES, EXCEPT", ZoneNameReading::Unrelated},
      {"CHEN, CHIA", "CHEN, CHIA-HAO", ZoneNameReading::Degraded},
      {"CHEN CHIA HAD", "CHEN, CHIA-HAO", ZoneNameReading::Different},     // one letter read as another
      {"CHEN CHIA HAO KK", "CHEN, CHIA-HAO", ZoneNameReading::Different},  // stray letters in the fillers
      {"SMITH JOHN", "TEXAS, U.S.A.", ZoneNameReading::Unrelated},
      {"CHEN TA WEI", "THIS PASSPORT IS VALID FOR ALL COUNTRIES", ZoneNameReading::Unrelated},
      {"", "CHEN, TA WEI", ZoneNameReading::Unrelated},
      {"CHEN TA WEI", "陳大偉", ZoneNameReading::Unrelated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " / " + c.other);
    EXPECT_EQ(compare_zone_name(c.zone, c.other), c.expected);
  }
}

TEST(MappingNames, EnglishNameConflictsWithZone) {
  const std::string zone = mapping_test::mrz_line1("TWN", "CHEN", "TA<WEI") + "|" + mapping_test::Line2{}.build();
  const std::string broken = mapping_test::mrz_line1("TN<", "CHEN<TA<WEI", "") + "|" + mapping_test::Line2{}.build();
  mapping_test::Line2 usa;
  usa.nationality = "USA";
  const std::string broken_usa = mapping_test::mrz_line1("US<", "CHEN<TA<WEI", "") + "|" + usa.build();
  struct Case {
    const char* what;
    RowMap row;
    bool expected;
  };
  const Case cases[] = {
      {"a digit", {{"english_name", "CHEN, TA-WE1"}}, true},
      {"same as the zone", {{"english_name", "CHEN, TA-WEI"}, {"mrz_raw", zone}}, false},
      {"zone letters missing", {{"english_name", "CHEN, TA-WEIS"}, {"mrz_raw", zone}}, false},
      {"a different reading", {{"english_name", "CHEN, DA-WEI"}, {"mrz_raw", zone}}, true},
      {"unrelated", {{"english_name", "SMITH, JOHN"}, {"mrz_raw", zone}}, false},
      {"no zone", {{"english_name", "CHEN, DA-WEI"}}, false},
      {"unparsable zone", {{"english_name", "CHEN, DA-WEI"}, {"mrz_raw", "x|y"}}, false},
      {"blank name", {{"english_name", " "}, {"mrz_raw", zone}}, false},
      {"broken line 1: the zone's own name", {{"english_name", "CHEN TA WEI"}, {"mrz_raw", broken}}, true},
      {"broken line 1: a name the remnant fits", {{"english_name", "CHEN, TA-WEIS"}, {"mrz_raw", broken}}, false},
      {"broken line 1: a name the remnant does not fit", {{"english_name", "LIN, TA-WEI"}, {"mrz_raw", broken}}, true},
      {"broken line 1 of another state: the zone's own name",
       {{"english_name", "CHEN TA WEI"}, {"mrz_raw", broken_usa}},
       true},
      {"broken line 1 of another state: a name the remnant fits",
       {{"english_name", "CHEN, TA-WEIS"}, {"mrz_raw", broken_usa}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(english_name_conflicts_with_zone(c.row), c.expected);
  }
}

TEST(MappingNames, PickChineseNameCandidate) {
  struct Case {
    const char* name;
    std::string english;
    std::string candidates;
    std::optional<std::string> chinese_before;
    std::optional<std::string> expected;
  };
  // The candidates arrive in one column, divided by the ASCII unit separator.
  const std::string US = "\x1F";
  // Candidates are scored against the English name. For CHEN, TA WEI, 陳小美 matches by its surname
  // only and loses to 陳大偉, while 陳達偉 merely ties and does not displace an earlier candidate.
  // Without a comma there is no surname to score with, so the existing Chinese name stays. Empty
  // pieces left by trailing separators are passed over.
  const Case cases[] = {
      {"the scoring candidate wins", "CHEN, TA WEI", "王小明" + US + "陳大偉", "王小明", "陳大偉"},
      {"two-character candidate passed over", "CHEN, TA WEI", "陳偉" + US + "陳大偉", std::nullopt, "陳大偉"},
      {"equal best scores: first wins", "CHEN, TA WEI", "陳大偉" + US + "陳達偉", std::nullopt, "陳大偉"},
      {"higher later score replaces", "CHEN, TA WEI", "陳小美" + US + "陳大偉", std::nullopt, "陳大偉"},
      {"whole piece kept with its non-Han characters", "CHANG, CHIA-HAO", "張．家豪 (1)" + US, std::nullopt,
       "張．家豪 (1)"},
      {"no comma: nothing chosen", "CHEN TA WEI", "陳大偉", "X", "X"},
      {"no candidate scores", "LIN, MEI LING", "陳大偉" + US + US, "X", "X"},
      {"empty surname part", ", TA WEI", "陳大偉", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RowMap row{{"english_name", c.english}, {"chinese_name_candidates", c.candidates}};
    if (c.chinese_before) row["chinese_name"] = *c.chinese_before;
    pick_chinese_name_candidate(row);
    // The candidates are removed even when none was chosen, so they never reach the finished row.
    EXPECT_EQ(row.count("chinese_name_candidates"), 0u);
    if (c.expected)
      EXPECT_EQ(row["chinese_name"], *c.expected);
    else
      EXPECT_EQ(row.count("chinese_name"), 0u);
  }
}

TEST(MappingNames, MatchChineseEnglishNames) {
  struct Case {
    std::string chinese, english;
    bool review;
  };
  // The surname is checked against the table and the given names against readings and consonant
  // classes. 美 cannot be TAI because M and T are different classes. In 張張家豪 three words account
  // for only three of the four characters, so it is flagged, while OUYANG covers two characters by
  // itself. 施 is outside the table: WU is rejected when MING and TE both match exactly, but MIN is
  // not an exact match for 明 and leaves the question open.
  const Case cases[] = {
      // Common Taiwanese surnames with Wade-Giles given names.
      {"陳志明", "CHEN, CHIH-MING", false},
      {"張家豪", "CHANG, CHIA-HAO", false},
      {"徐若瑄", "HSU, JO-HSUAN", false},
      {"謝長廷", "HSIEH, CHANG-TING", false},
      {"曾國城", "TSENG, KUO-CHENG", false},
      {"黃淑芬", "HUANG, SHU-FEN", false},
      {"陳大偉", "CHAN, TA WEI", false},
      {"陳大偉", "chen, ta-wei", false},
      // Definite contradictions.
      {"陳大偉", "LIN, TA WEI", true},
      {"張家豪", "CHEN, CHIA-HAO", true},
      {"陳", "CHEN, TA WEI", true},
      {"陳大美", "CHEN, TA TAI", true},
      {"陳志明", "CHEN, KUO-MING", true},
      // More characters than words, the surplus spelled by no word: a character read twice, a word
      // the English name lost. A word that spells two characters accounts for them.
      {"張張家豪", "CHANG, CHIA-HAO", true},
      {"陳大偉", "CHEN, TA", true},
      {"歐陽娜娜", "OUYANG, NA-NA", false},
      {"張家豪", "CHANG, CHIAHAO", false},
      {"陳\xE3\x90\x82偉", "CHEN, WEI", false},
      // A surname outside the table: the readings decide only when the given names all match.
      {"施明德", "SHIH, MING-TE", false},
      {"施明德", "WU, MING-TE", true},
      {"施明德", "WU, MIN-TE", false},
      // Nothing to compare: no comma, no Chinese name, vowel-initial syllables.
      {"陳大偉", "CHEN TA WEI", false},
      {"", "CHEN, TA WEI", false},
      {"陳安偉", "CHEN, AN WEI", false},
      {"陳安偉", "CHEN, YAN WEI", false},
      // A given-name character without readings is accepted.
      {"陳\xE3\x90\x82偉", "CHEN, TA WEI", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chinese + " / " + c.english);
    // The flag is decided afresh on each call. An earlier "1" must not survive a matching name,
    // and a blank or missing flag must not prevent a new one.
    for (const char* before : std::initializer_list<const char*>{"", "1", nullptr}) {
      RowMap row{{"chinese_name", c.chinese}, {"english_name", c.english}};
      if (before) row["name_review"] = before;
      match_chinese_english_names(row);
      if (c.review)
        EXPECT_EQ(row["name_review"], "1");
      else
        EXPECT_EQ(row.count("name_review"), 0u);
    }
  }
}
