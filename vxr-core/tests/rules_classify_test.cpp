// The document-type decision: MRZ-like lines, passport and permit keywords, the fall-back on the
// preprocessing guess, and the line splitting of the MRZ-like filter.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/rules/classify.h"

using vxr_core::engine::DocType;
using namespace vxr_core::engine::rules;

namespace {

const std::string MRZ1 = "P<TWNLIN<<MEI<HUA<<<<<<<<<<<<<<<<<<<<<<<<<<<";
// Being MRZ-like is a matter of form, not of check digits: the number 312345678 weighs 135 under
// the weights 7, 3, 1, which gives check digit 5, and this line carrying a 4 still counts.
const std::string MRZ2 = "3123456784TWN9001155F3001017A123456789<<<<16";

// "Passport", "Taibaozheng" or "NotTarget".
std::string decide(const std::vector<std::string>& lines, std::uint8_t detected) {
  auto r = classify_document(lines, detected);
  // The variant holds either a refusal or a type, so the refusal is tested first;
  // std::get<DocType> would throw on it.
  if (std::holds_alternative<NotTargetDocument>(r)) return "NotTarget";
  return std::get<DocType>(r) == DocType::Passport ? "Passport" : "Taibaozheng";
}

}  // namespace

// Evidence is ranked: two MRZ-like lines, then passport words, then permit words, then the
// preprocessing guess. A row with both 通行證 and 護照 therefore gives Passport even with guess 1.
TEST(RulesClassify, Decisions) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    // Guess 0 stands for a passport and 1 for a permit; the rows with 2 and 200 show other values
    // counting as no guess.
    std::uint8_t detected;
    const char* expected;
  };
  // Many rows pass a guess that would lead to another answer, so a pass proves the text decided.
  // In the single-MRZ-line row it is the reverse: Taibaozheng comes from guess 1.
  const Case cases[] = {
      {"two MRZ lines beat a permit keyword", {"台灣居民來往大陸通行證", MRZ1, MRZ2}, 1, "Passport"},
      {"one MRZ line is not enough", {MRZ2}, 1, "Taibaozheng"},
      {"MRZ line in lower case is not MRZ-like",
       {"p<twnlin<<mei<hua<<<<<<<<<<<<<<<<<<<<<<<<<<<", MRZ2},
       2,
       "NotTarget"},
      {"MRZ line with a space inside is not MRZ-like",
       {MRZ1.substr(0, 20) + " " + MRZ1.substr(20), MRZ2},
       2,
       "NotTarget"},
      {"29 fillers are not MRZ-like", {std::string(29, '<'), std::string(29, '<')}, 2, "NotTarget"},
      {"30 fillers are MRZ-like", {std::string(30, '<'), std::string(30, '<')}, 2, "Passport"},
      {"MRZ lines with white space around", {"\t" + MRZ1 + " ", "\xE3\x80\x80" + MRZ2}, 2, "Passport"},
      {"mixed-case Passport", {"Passport No."}, 1, "Passport"},
      {"English words in lower case", {"republic of china"}, 2, "Passport"},
      {"護照", {"中華民國護照"}, 1, "Passport"},
      {"通行證 alone", {"往來大陸通行證"}, 0, "Taibaozheng"},
      {"通行证 simplified", {"台湾居民来往大陆通行证"}, 2, "Taibaozheng"},
      {"通行證 with 護照", {"通行證", "護照"}, 1, "Passport"},
      {"中華民國 with 台灣居民", {"台灣居民", "中華民國"}, 1, "Passport"},
      {"keyword split over two lines is not found", {"通行", "證"}, 2, "NotTarget"},
      {"no keyword, guess 0", {"姓名", "王小明"}, 0, "Passport"},
      {"no keyword, guess 1", {"姓名"}, 1, "Taibaozheng"},
      {"no keyword, guess 2", {"姓名"}, 2, "NotTarget"},
      {"no keyword, guess 200", {"姓名"}, 200, "NotTarget"},
      {"no lines, guess 2", {}, 2, "NotTarget"},
      {"no lines, guess 0", {}, 0, "Passport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decide(c.lines, c.detected), c.expected);
  }
}

// The limit of 30 counts after trimming: 29 fillers between two spaces make 31 characters and
// still fail. One character outside the zone's alphabet rejects a line that is long enough without
// it.
TEST(RulesClassify, MrzLikeLines) {
  struct Case {
    std::string line;
    bool mrz_like;
  };
  const Case cases[] = {
      {MRZ1, true},
      {MRZ2, true},
      {std::string(30, '<'), true},
      {std::string(29, '<'), false},
      {" " + std::string(29, '<') + " ", false},
      {std::string(29, '<') + "a", false},
      {std::string(30, '<') + "\xC3\x84", false},  // Ä
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_mrz_like_line(c.line), c.mrz_like);
  }
}

// The TextLines object keeps the position, so each call resumes after the last hit, skips lines
// such as "middle", and keeps answering nullopt once the text is used up.
TEST(RulesClassify, NextMrzLikeLineWalksTheText) {
  const std::string text = "header\r\n  " + MRZ1 + "  \r\nmiddle\n" + MRZ2 + "\r\n";
  TextLines lines(text);
  EXPECT_EQ(next_mrz_like_line(lines), MRZ1);  // trimmed, "\r" of the separator dropped
  EXPECT_EQ(next_mrz_like_line(lines), MRZ2);
  EXPECT_EQ(next_mrz_like_line(lines), std::nullopt);
  EXPECT_EQ(next_mrz_like_line(lines), std::nullopt);
}

// A newline ends a line rather than separating two: "\n" alone gives one empty line, and "a\nb\n"
// gives two lines, not three.
TEST(RulesClassify, TextLinesSplitting) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"closing newline", "a\nb\n", {"a", "b"}},
      {"no closing newline", "a\nb", {"a", "b"}},
      {"empty lines inside", "a\n\n\nb", {"a", "", "", "b"}},
      {"only a newline", "\n", {""}},
      {"CRLF", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR kept", "a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextLines t(c.text);
    // The loop stops on a missing value, not on an empty line, so the two blank lines in
    // "a\n\n\nb" are collected too.
    std::vector<std::string> got;
    while (auto l = t.next()) got.emplace_back(*l);
    EXPECT_EQ(got, c.lines);
  }
}
