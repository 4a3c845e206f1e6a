// The passport field rules: signature anchor and Chinese-name candidates, the printed English
// name, MRZ cleaning and the choice of the MRZ pair.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/rules/passport.h"

using namespace vxr_core::engine;
using namespace vxr_core::engine::rules;

namespace {

const std::string L1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
// Unlike a line checked for form alone, this one has a number whose check digit holds: 312345678
// weighs 21+3+2+21+12+5+42+21+8 = 135, so 5 follows it. The 38 characters up to the personal
// number, four fillers and two check digits make 44.
const std::string L2 = "3123456785TWN9001158F3001019A223456781<<<<44";
// Separates the values packed into one field; a single candidate stands without it.
const std::string US = "\x1f";

// Gives nullopt for a key that is absent, so the tables can tell a field that was left out from
// one that is present but empty.
std::optional<std::string> field(const EngineOutput& out, const std::string& key) {
  auto it = out.fields.find(key);
  if (it == out.fields.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Names are looked for below the last signature label first, and among all lines when nothing
// there qualifies. The first candidate becomes chinese_name, and the full list keeps the reading
// order.
TEST(RulesPassport, ChineseNameCandidates) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> name;
    // Empty exactly when name is; otherwise its first entry equals name.
    std::optional<std::string> candidates;
  };
  // In the first row 臺灣 stands above the anchor and is passed over; with the signature last,
  // nothing follows it, all lines are searched and 臺灣 comes first. In the third row the last
  // anchor is "Holder's signature", and 外交部 after it is no name, so the search goes back to 林美華 at
  // the top.
  const Case cases[] = {
      {"names after the anchor only", {"臺灣", "持照人簽名", "林美華", "陳大文"}, "林美華", "林美華" + US + "陳大文"},
      {"signature last: fall back on all lines", {"臺灣", "林美華", "持照人簽名"}, "臺灣", "臺灣" + US + "林美華"},
      {"no name after the anchor: fall back", {"林美華", "簽名", "Holder's signature", "外交部"}, "林美華", "林美華"},
      {"two anchors: the later one counts", {"持照", "王大明", "签名", "林美華"}, "林美華", "林美華"},
      {"lower-case signature is an anchor", {"王大明", "holder's signature", "林美華"}, "林美華", "林美華"},
      {"bearer is an anchor", {"王大明", "Bearer", "林美華"}, "林美華", "林美華"},
      {"longer label holding 持照", {"王大明", "持照人簽名欄", "林美華"}, "林美華", "林美華"},
      {"no anchor: all lines", {"林美華", "王大明"}, "林美華", "林美華" + US + "王大明"},
      {"space inside is not a name", {"林 美 華"}, std::nullopt, std::nullopt},
      {"five characters are not a name", {"林美華大明"}, std::nullopt, std::nullopt},
      {"one character is not a name", {"林"}, std::nullopt, std::nullopt},
      {"two characters with a label word", {"出生"}, std::nullopt, std::nullopt},
      {"中華民國 is a label", {"中華民國", "林美華"}, "林美華", "林美華"},
      {"Latin letter inside", {"林美A"}, std::nullopt, std::nullopt},
      {"CJK Extension A counts", {"\xE3\x90\x80\xE3\x90\x81"}, "\xE3\x90\x80\xE3\x90\x81", "\xE3\x90\x80\xE3\x90\x81"},
      {"compatibility ideograph does not", {"林\xEF\xA4\x80"}, std::nullopt, std::nullopt},  // U+F900
      {"white space around is trimmed", {"\xE3\x80\x80林美華 "}, "林美華", "林美華"},
      {"no lines", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineOutput out = apply_passport_rules(c.lines);
    // The type is fixed by the choice of rule set, so it is Passport even in the rows where no
    // name is found.
    EXPECT_EQ(out.doc_type, DocType::Passport);
    EXPECT_EQ(field(out, "chinese_name"), c.name);
    EXPECT_EQ(field(out, "chinese_name_candidates"), c.candidates);
  }
}

// A line is taken as the printed name when it has a comma, at least three letters, a letter first
// after trimming, and no digit. Lower case is raised before the value is stored, and the first
// line that passes ends the search.
TEST(RulesPassport, EnglishNameAsPrinted) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> visible;
  };
  // "L, M" and "L,MN" are both four characters long; the first has two capitals and fails, the
  // second has three and passes. "A. LIN, MEI" is accepted for its comma but split at the earlier
  // full stop, which gives "A" and "LIN, MEI" joined by a comma and a space.
  const Case cases[] = {
      {"comma with a space", {"LIN, MEI-HUA"}, "LIN, MEI-HUA"},
      {"comma without a space gets one", {"LIN,MEI-HUA"}, "LIN, MEI-HUA"},
      {"spaces around the comma", {"  LIN  ,   MEI HUA "}, "LIN, MEI HUA"},
      {"no comma: not a name", {"LIN MEI HUA"}, std::nullopt},
      {"lower case is read as capitals", {"Lin, Mei-Hua"}, "LIN, MEI-HUA"},
      {"digit: not a name", {"LIN, MEI2"}, std::nullopt},
      {"only two capitals", {"L, M"}, std::nullopt},
      {"three capitals, four characters", {"L,MN"}, "L, MN"},
      {"first character must be a capital", {",LIN MEI"}, std::nullopt},
      {"middle dot allowed", {"LIN, MEI\xC2\xB7HUA"}, "LIN, MEI\xC2\xB7HUA"},
      {"first accepted line wins", {"REPUBLIC OF CHINA", "LIN, MEI", "WANG, DA"}, "LIN, MEI"},
      {"full stop before the comma splits there", {"A. LIN, MEI"}, "A, LIN, MEI"},
      {"comma last: trimmed text unchanged", {"LIN MEI,"}, "LIN MEI,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(field(apply_passport_rules(c.lines), "english_name_visible"), c.visible);
  }
}

// The formatter does not judge whether the text is a name. It splits at the first comma or full
// stop, trims both halves and joins them with a comma and a space; when there is no separator, or
// one half is empty, the trimmed text comes back unchanged, as with "LIN ,".
TEST(RulesPassport, FormatEnglishName) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"LIN,MEI", "LIN, MEI"},        {" LIN , MEI ", "LIN, MEI"}, {"LIN MEI", "LIN MEI"},
      {",LIN MEI", ",LIN MEI"},       {"LIN MEI.", "LIN MEI."},    {"  LIN MEI  ", "LIN MEI"},
      {"A. LIN, MEI", "A, LIN, MEI"}, {"LIN.MEI", "LIN, MEI"},     {"", ""},
      {"LIN ,  ", "LIN ,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(format_english_name(c.in), c.out);
  }
}

// Upper-casing has to come before the filter that keeps A to Z, digits and "<"; in the other order
// lower-case letters would be dropped instead of raised.
TEST(RulesPassport, CleanMrzLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The literal with the sharp s is cut in two because a hex escape takes in every hex digit that
  // follows, so the "e" would become part of it. The guillemets are dropped, not turned into
  // fillers.
  const Case cases[] = {
      {"  p<twn lin<<mei  ", "P<TWNLIN<<MEI"},
      {"3123456785 TWN «9001158»", "3123456785TWN9001158"},
      {"stra\xC3\x9F"
       "e",
       "STRASSE"},       // full upper-casing
      {"ＡＢ12", "12"},  // full-width letters are dropped
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_mrz_line(c.in), c.out);
  }
}

TEST(RulesPassport, MrzPair) {
  using Pair = std::pair<std::string, std::string>;
  const std::string fillers(44, '<');
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<Pair> pair;
  };
  const Case cases[] = {
      {"both lines", {"姓名", L1, L2}, Pair{L1, L2}},
      {"row of fillers above the zone", {fillers, L1, L2}, Pair{L1, L2}},
      {"lower case and spaces inside are cleaned", {"p<twnlin<<mei<hua <<<<<<<<<<<<<<<<<<<<<<<<<<<", L2}, Pair{L1, L2}},
      {"only line 2", {"簽名", L2}, Pair{fillers, L2}},
      {"only line 2, a short P< line above", {"P<TWN", "LIN", L2}, Pair{"P<TWN", L2}},
      {"only line 1: line 2 of fillers", {L1}, Pair{L1, fillers}},
      {"line 1 read twice, no line 2", {L1, L1}, Pair{L1, fillers}},
      {"line 1 read twice above line 2", {L1, L1, L2}, Pair{L1, L2}},
      {"line 1 that lost its filler is no line 2, and is put back in place",
       {"PTWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<<"},
       Pair{L1, fillers}},
      {"line 1 that lost its P is put back in place",
       {"<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<<", L2},
       Pair{L1, L2}},
      {"line 1 that lost its P is no line 2", {"<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<<"}, Pair{L1, fillers}},
      {"line 1 read after line 2", {L2, L1}, Pair{L1, L2}},
      {"29 characters are too short", {L2.substr(15)}, std::nullopt},
      {"30 characters with a filler are enough", {L2.substr(14)}, Pair{fillers, L2.substr(14)}},
      {"30 characters without a filler are no zone line", {L2.substr(0, 30)}, std::nullopt},
      {"no MRZ", {"林美華"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_passport_rules(c.lines).mrz_lines, c.pair);
  }
}

// A line 2 read one to three fillers short, or split into a line and a short piece after it: the
// fillers go back or the piece is joined, and the line is taken only when its check digits then
// hold (the zone's own verdict decides the rest).
TEST(RulesPassport, ShortLineTwoIsMended) {
  using Pair = std::pair<std::string, std::string>;
  const std::string l1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string l2 = "3123456785TWN8507158F3203086A123456789<<<<74";
  const std::string fillers(44, '<');
  // 38 characters come before the run of fillers, so index 38 is its first "<". Dropping it leaves
  // 43 characters and moves the last two check digits one place to the left.
  const std::string short43 = l2.substr(0, 38) + l2.substr(39);  // one "<" of the run lost
  // 28 characters up to the expiry date's check digit plus 8 more make 36, the line length of the
  // TD2 format; filling it up to 44 would turn another format into a false TD3 line.
  const std::string td2 = l2.substr(0, 28) + "<<<<<<<4";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<Pair> pair;
  };
  // The cut at 40 leaves two fillers on the line and "<<74" as the piece. When the piece has nine
  // characters it is ignored, and the 40-character line stays short, since four missing characters
  // are more than filling covers. In the misread row the 5 at index 5 becomes 9, the weighted sum
  // rises from 135 to 139 and asks for check digit 9, so no filling satisfies the 5 that is
  // printed and the line stays at 43.
  const Case cases[] = {
      {"a 43-character line 2", {l1, short43}, Pair{l1, l2}},
      {"only a 43-character line 2: line 1 of fillers", {"簽名", short43}, Pair{fillers, l2}},
      {"line 2 split, the piece read after it", {l1, l2.substr(0, 40), l2.substr(40)}, Pair{l1, l2}},
      {"the piece read with a space inside", {l1, l2.substr(0, 40), "<< 74"}, Pair{l1, l2}},
      {"a split line that also lost a filler", {l1, l2.substr(0, 40), l2.substr(41)}, Pair{l1, l2}},
      {"a piece of more than 8 is no piece", {l1, l2.substr(0, 40), "<<74<<<<<"}, Pair{l1, l2.substr(0, 40)}},
      {"a piece that is not zone text", {l1, short43, "林美華"}, Pair{l1, l2}},
      {"a misread digit stays as read",
       {l1, short43.substr(0, 5) + "9" + short43.substr(6)},
       Pair{l1, short43.substr(0, 5) + "9" + short43.substr(6)}},
      {"line 1 of another form",
       {"V<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<", short43},
       Pair{"V<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<", short43}},
      {"a TD2-length line is never filled", {l1, td2}, Pair{l1, td2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_passport_rules(c.lines).mrz_lines, c.pair);
  }
}

// A Taiwan passport page whose zone was not read gives its printed values; a page with a zone, or
// of another state, gives none, and a value in doubt is left out.
TEST(RulesPassport, PrintedValuesOfAPageWithoutZone) {
  using Fields = std::map<std::string, std::string>;
  const std::string l1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
  const std::string l2 = "3123456785TWN8507158F3203086A123456789<<<<74";
  // The page carries three dates, and the expected map has no key for the date of issue: 09 MAR
  // 2022 must not end up as birth or expiry. The expiry date is written without spaces, so both
  // spellings are covered.
  const std::vector<std::string> page = {"中華民國",
                                         "REPUBLIC OF CHINA",
                                         "護照號碼 Passport No.",
                                         "312345678",
                                         "身分證統一編號",
                                         "A123456789",
                                         "出生日期 Date of birth",
                                         "15 JUL 1985",
                                         "F",
                                         "發照日期",
                                         "09 MAR 2022",
                                         "效期截止日期",
                                         "08MAR2032",
                                         "TWN"};
  // Values are normalised on the way: dates become year.month.day, and the letter F becomes 女.
  const Fields all = {{"printed_passport_number", "312345678"},
                      {"printed_id_number", "A123456789"},
                      {"printed_date_of_birth", "1985.07.15"},
                      {"printed_expiry_date", "2032.03.08"},
                      {"printed_sex", "女"}};
  // Takes the lines by value, so each row extends its own copy and the shared page stays as it is.
  const auto with = [&](std::vector<std::string> lines, const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The rules fill other fields from the same page, such as country_code_visible from its TWN
  // line; they are filtered out so that the map comparison covers the printed values alone.
  const auto only_printed = [](const EngineOutput& out) {
    Fields f;
    for (const auto& [k, v] : out.fields)
      if (k.starts_with("printed_")) f[k] = v;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    Fields printed;
  };
  // Two different numbers leave the passport number in doubt, and that key alone is dropped; the
  // other values remain.
  Fields no_number = all;
  no_number.erase("printed_passport_number");
  // The ID number is checked by the national rule: A counts as 10, and A123456789 sums to 130, a
  // multiple of ten, while A123456788 sums to 129 and is left out. A single date cannot be told to
  // be birth or expiry, so neither is given. The sex is read from a line holding just the letter,
  // which is why "Sex F" gives nothing.
  const Case cases[] = {
      {"every value", page, all},
      {"the page's code alone names the state",
       {"TWN", "312345678", "Sex", "M"},
       {{"printed_passport_number", "312345678"}, {"printed_sex", "男"}}},
      {"a page with a zone", with(page, {l1, l2}), {}},
      {"a page of another state", {"PASSPORT", "312345678", "15 JUL 1985", "08 MAR 2032", "F"}, {}},
      {"two different nine-digit numbers", with(page, {"987654321"}), no_number},
      {"the same number twice", with(page, {"312345678"}), all},
      {"an ID number whose check digit fails",
       {"中華民國", "A123456788", "312345678"},
       {{"printed_passport_number", "312345678"}}},
      {"one date only", {"中華民國", "15 JUL 1985"}, {}},
      {"a line holding the sex with its label",
       {"中華民國", "Sex F", "312345678"},
       {{"printed_passport_number", "312345678"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(only_printed(apply_passport_rules(c.lines)), c.printed);
  }
}

// Pages as the recogniser reads them: the heading read with a simplified or variant character,
// sentences and footers of zone length, printed names partly in lower case.
TEST(RulesPassport, MisreadPages) {
  using Pair = std::pair<std::string, std::string>;
  const std::string fillers(44, '<');
  // Without its spaces this sentence has 40 letters, so length alone would let it pass for a zone
  // line; it is refused because it holds no filler.
  const std::string footer = "THIS PASSPORT IS THE PROPERTY OF THE GOVERNMENT";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<std::string> name;
    std::optional<std::string> visible;
    std::optional<Pair> pair;
  };
  // The heading rows differ from 中華民國 by one character, in either half, so comparing with the
  // exact label would let them through as names. The prose row ending in 2030 has 33 letters and
  // digits once cleaned, again long enough but without a filler.
  const Case cases[] = {
      {"heading 中华民國 (simplified 华) is no name",
       {"中华民國", "PASSPORT", "林美華"},
       "林美華",
       std::nullopt,
       std::nullopt},
      {"heading 中華民国 (simplified 国) is no name", {"中華民国", "林美華"}, "林美華", std::nullopt, std::nullopt},
      {"heading with a variant first half", {"中莘民國", "林美華"}, "林美華", std::nullopt, std::nullopt},
      {"heading alone gives no name", {"中华民國"}, std::nullopt, std::nullopt, std::nullopt},
      {"a sentence of zone length is not line 1",
       {"中華民國", "林美華", footer, L1, L2},
       "林美華",
       std::nullopt,
       Pair{L1, L2}},
      {"a footer after the zone is not line 2", {"林美華", L1, L2, footer}, "林美華", std::nullopt, Pair{L1, L2}},
      {"only prose: no zone",
       {"林美華", footer, "REPUBLIC OF CHINA TAIWAN PASSPORT 2030"},
       "林美華",
       std::nullopt,
       std::nullopt},
      {"only line 2 and a footer: line 1 of fillers", {footer, L2}, std::nullopt, std::nullopt, Pair{fillers, L2}},
      {"printed name with lower-case letters",
       {"林美華", "LIN, Mei-HUA", L1, L2},
       "林美華",
       "LIN, MEI-HUA",
       Pair{L1, L2}},
      {"printed name all lower case", {"lin,mei-hua"}, std::nullopt, "LIN, MEI-HUA", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EngineOutput out = apply_passport_rules(c.lines);
    EXPECT_EQ(field(out, "chinese_name"), c.name);
    EXPECT_EQ(field(out, "english_name_visible"), c.visible);
    EXPECT_EQ(out.mrz_lines, c.pair);
  }
}

// The cursor carries the position between calls and skips lines that do not qualify, here "short"
// and "x". Starting again from the top takes a new cursor.
TEST(RulesPassport, FindMrzLineContinuesAfterEachHit) {
  const std::vector<std::string> lines = {L1, "short", L2, "x"};
  LineCursor cursor{lines};
  EXPECT_EQ(find_mrz_line(cursor), L1);
  EXPECT_EQ(find_mrz_line(cursor), L2);
  EXPECT_EQ(find_mrz_line(cursor), std::nullopt);
}

// With no line found at all, the zone stays empty; a row of fillers is put in only beside a line
// that was read.
TEST(RulesPassport, EmptyInputGivesEmptyPassport) {
  EngineOutput out = apply_passport_rules({});
  EXPECT_EQ(out.doc_type, DocType::Passport);
  EXPECT_TRUE(out.fields.empty());
  EXPECT_FALSE(out.mrz_lines.has_value());
}

// The code has to stand as a word of its own, in either case: "twn" after a label counts, while
// TWNX and ATWN do not.
TEST(RulesPassport, CountryCodeLine) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {{"護照", "TWN"}, "TWN"},
      {{"P TWN 312345678"}, "TWN"},
      {{"國碼/Code twn"}, "TWN"},
      {{"REPUBLIC OF CHINA (TAIWAN)", "TWNX", "ATWN"}, std::nullopt},
      {{"P<TWN<LIN<<MEI<HUA"}, std::nullopt},  // a zone line is no page line
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // front() on an empty vector is undefined behaviour, so the row without lines gets a label of
    // its own.
    SCOPED_TRACE(c.lines.empty() ? std::string("no lines") : c.lines.front());
    EXPECT_EQ(find_country_code_line(c.lines), c.code);
    // The full rules must store the finder's answer unchanged, and leave the key out when there is
    // none.
    EXPECT_EQ(field(apply_passport_rules(c.lines), "country_code_visible"), c.code);
  }
}
