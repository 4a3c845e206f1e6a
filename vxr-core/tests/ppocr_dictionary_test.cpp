// The strict dict.json reader: accepted documents and the position of each failure.
#include <gtest/gtest.h>

#include "engine/ppocr/dictionary.h"

namespace vxr_core::engine::ppocr {
namespace {

// Entries are compared as a whole vector, so their order counts, and an empty or multi-character
// entry must keep its place. The surrogate pair shows the arithmetic: 0x10000 + 0x3D × 0x400 +
// 0x200 = U+1F600, four bytes in UTF-8.
TEST(PpocrDictionary, Accepts) {
  const struct {
    const char* name;
    // The escape cases use raw literals so that the backslashes reach the parser instead of being
    // resolved by the C++ compiler.
    std::string json;
    std::vector<std::string> want;
  } cases[] = {
      {"empty array", "[]", {}},
      {"white space around and inside", " \t\r\n[ \"a\" ,\n\"b\" ]\n ", {"a", "b"}},
      {"entry of two characters", "[\"ab\",\"中\"]", {"ab", "中"}},
      {"escapes", R"(["\"","\\","\/","\b\f\n\r\t","\u0041\u00e9\u4e2d"])", {"\"", "\\", "/", "\b\f\n\r\t", "Aé中"}},
      {"surrogate pair", R"(["\ud83d\ude00"])", {"\xF0\x9F\x98\x80"}},
      {"empty string entry", "[\"\"]", {""}},
      {"space entry", "[\" \"]", {" "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parse_dictionary(c.json);
    ASSERT_TRUE(d.ok()) << d.message();
    EXPECT_EQ(*d, c.want);
  }
}

// Lines and columns count from 1, and a line feed starts the next line at column 1. What the
// position points at depends on the failure: in ["a","b",] it is the closing bracket at column 10,
// not the comma at 9; for an unknown escape it is the letter after the backslash; for a lone
// surrogate it is the place just after the four hex digits. For the bad UTF-8 it is the lead byte
// 0xC3 at column 3, not the 0x28 that fails to continue it.
TEST(PpocrDictionary, RejectsWithPosition) {
  const struct {
    const char* name;
    std::string json;
    std::string want;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[\"a\"]", "expected a JSON array of strings at line 1 column 1"},
      {"empty file", "", "EOF while parsing the dictionary at line 1 column 1"},
      {"white space only", "\n  ", "EOF while parsing the dictionary at line 2 column 3"},
      {"trailing comma", "[\"a\",\"b\",]", "trailing comma at line 1 column 10"},
      {"not an array", "{\"a\":1}", "expected a JSON array of strings at line 1 column 1"},
      {"element not a string", "[\"a\", 1]", "expected a string at line 1 column 7"},
      {"text after the array", "[\"a\"] x", "trailing characters at line 1 column 7"},
      {"second array", "[][]", "trailing characters at line 1 column 3"},
      {"ends inside the array", "[\"a\",\n", "EOF while parsing a list at line 2 column 1"},
      {"ends inside a string", "[\"ab", "EOF while parsing a string at line 1 column 5"},
      {"missing comma", "[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"raw line feed in a string", "[\"a\nb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"unknown escape", "[\"\\x\"]", "invalid escape at line 1 column 4"},
      {"lone surrogate", "[\"\\udc00\"]", "lone trailing surrogate in hex escape at line 1 column 9"},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "invalid UTF-8 in string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parse_dictionary(c.json);
    ASSERT_FALSE(d.ok());
    // The full message is compared, so a change of wording breaks this test as much as a shifted
    // position does.
    EXPECT_EQ(d.message(), c.want);
  }
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
