// Finding the JSON value inside a model answer: fenced, surrounded by prose, or bare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/strip_code_fences.h"

namespace {

using vxr_core::pipeline::read_json;
using vxr_core::pipeline::strip_code_fences;

// An answer is tried in stages: the fenced text, then the cut from the first opening brace to the
// last closing one, which rescues an unclosed fence or surrounding prose. In "Result: {\"a\": 1}
// (see note})" that cut ends at the stray brace of the note, so it is not JSON and the case
// expects an error.
TEST(StripCodeFences, FindsTheValueOrReportsTheLastReading) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;  // the value's compact JSON text; empty: an error
  };
  const std::vector<Case> cases = {
      {"fence with json tag", "```json\n{\"a\": \"1\"}\n```", R"({"a":"1"})"},
      {"fence without tag, prose around", "Sure!\n```\n{\"a\": 2}\n```\nDone.", R"({"a":2})"},
      {"fence never closed: brace rule", "```json\n{\"a\": 3}", R"({"a":3})"},
      {"prose around an object", "The result is {\"a\": [1, 2]} as requested.", R"({"a":[1,2]})"},
      {"brace inside later prose", "Result: {\"a\": 1} (see note})", ""},
      {"bare string", "  \"hello\"  ", R"("hello")"},
      {"bare number", "42", "42"},
      {"opening brace only after the last closing one", "} then {", ""},
      {"key given twice keeps the last", "{\"a\": 1, \"a\": 2}", R"({"a":2})"},
      {"JSON tag upper case is not dropped", "```JSON\n{\"a\": 1}\n```", R"({"a":1})"},
      {"fenced text that is not JSON falls back to braces", "```\nnot json\n``` {\"b\": true}", R"({"b":true})"},
      {"full-width space around", "\xE3\x80\x80{\"a\": 1}\xE3\x80\x80", R"({"a":1})"},
      {"empty answer", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = strip_code_fences(c.answer);
    // Empty text can stand for an error because no JSON value dumps to nothing; even an empty
    // string dumps as two quotes.
    if (c.expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_FALSE(std::get<std::string>(r).empty());
    } else {
      // The streamed std::get runs only when the assertion fails, when the variant holds the error
      // text; on a json result it would throw.
      ASSERT_TRUE(std::holds_alternative<nlohmann::json>(r)) << std::get<std::string>(r);
      EXPECT_EQ(std::get<nlohmann::json>(r).dump(), c.expected);
    }
  }
}

// The whole answer already fails at its first letter, while the brace cut fails only after a
// complete object. Comparing with read_json on the full answer pins which of the two errors is
// reported, without fixing the parser's wording.
TEST(StripCodeFences, TheErrorIsTheWholeAnswersReading) {
  const std::string answer = "Result: {\"a\": 1} (see note})";
  const auto r = strip_code_fences(answer);
  const auto whole = read_json(answer);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  ASSERT_TRUE(std::holds_alternative<std::string>(whole));
  EXPECT_EQ(std::get<std::string>(r), std::get<std::string>(whole));
}

// U+3000 is rejected here although strip_code_fences accepts it around an object: there the brace
// cut removes it before parsing.
TEST(ReadJson, OnlyAsciiWhiteSpaceMayStandAroundTheValue) {
  EXPECT_TRUE(std::holds_alternative<nlohmann::json>(read_json(" \t\r\n{}\n")));
  EXPECT_TRUE(std::holds_alternative<std::string>(read_json("{} x")));
  EXPECT_TRUE(std::holds_alternative<std::string>(read_json("\xE3\x80\x80{}")));
}

}  // namespace
