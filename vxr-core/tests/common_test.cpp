// The small shared pieces of the core: the log seam, the invariant check and the random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/atomic_file.h"
#include "common/log.h"
#include "common/random_bytes.h"
#include "kardelo_test/log_capture.h"
#include "text/ascii.h"

namespace vxr_core {
namespace {

TEST(Log, EachLevelReachesTheInstalledSinkAsOneLineWithoutItsNewline) {
  std::vector<std::pair<LogLevel, std::string>> got;
  {
    // The line arrives as a view, so it is copied before being kept beyond the call.
    ScopedLogSink sink([&](LogLevel level, std::string_view line) { got.emplace_back(level, std::string(line)); });
    log_error("write failed for %s: %s", "a.jpg", "disk full");
    // The one format ending in a newline; the expected "1 of 2" has none.
    log_warn("%d of %d\n", 1, 2);
    log_info("model %s", "q8");
    // "%-5s" pads "raw" to five characters and the format adds its own space, hence three spaces
    // in the result; the leading blanks must stay too.
    log_debug("  STEP %-5s %dx%d", "raw", 10, 20);
    // An empty message still arrives as a line of its own.
    log_error("%s", "");
  }
  const std::vector<std::pair<LogLevel, std::string>> want = {
      {LogLevel::error, "write failed for a.jpg: disk full"},
      {LogLevel::warn, "1 of 2"},
      {LogLevel::info, "model q8"},
      {LogLevel::debug, "  STEP raw   10x20"},
      {LogLevel::error, ""},
  };
  EXPECT_EQ(got, want);
  // The sink is gone with its scope: nothing more arrives.
  log_warn("after");
  EXPECT_EQ(got.size(), want.size());
}

TEST(Log, TheStandardErrorSinkNamesEachLevel) {
  const std::vector<std::pair<LogLevel, std::string>> cases = {
      {LogLevel::debug, "debug"}, {LogLevel::info, "info"}, {LogLevel::warn, "warn"}, {LogLevel::error, "error"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(log_level_name(level), name);
}

TEST(Log, ScopedSinksNestAndLinesFromManyThreadsStayWhole) {
  kardelo_test::LogCapture outer;
  {
    // Takes over from the outer capture until this block ends.
    kardelo_test::LogCapture inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // `t` is captured by value because the loop changes it while the threads run.
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) log_warn("thread %d line %d %s", t, i, std::string(200, 'x').c_str());
      });
    }
    for (auto& th : threads) th.join();
    // Read after the joins, so all 4 x 50 lines have been logged.
    const auto lines = inner.lines();
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& line : lines) {
      EXPECT_EQ(line.rfind("thread ", 0), 0u);
      EXPECT_EQ(line.size() - line.find(" x") - 1, 200u) << line;
    }
  }
  log_error("to the outer sink");
  // The exact match also proves that none of the 200 inner lines reached the outer capture.
  EXPECT_EQ(outer.text(), "to the outer sink\n");
}

TEST(Assert, AFailedCheckNamesFileLineConditionAndWhatThenAborts) {
  VXR_ASSERT(1 + 1 == 2, "never shown");
  const int sides = 0;
  // The death test runs the statement in a child process, so the abort does not end the test run.
  // The line number is matched as any digits, so moving the check does not break the test.
  EXPECT_DEATH(VXR_ASSERT(sides > 0, "sides are positive"),
               "common_test\\.cpp:[0-9]+: assertion failed: sides > 0 \\(sides are positive\\)");
}

TEST(RandomBytes, FillsEveryByteAndTwoDrawsDiffer) {
  // A null pointer is accepted when the length is 0.
  EXPECT_TRUE(random_bytes(nullptr, 0).ok());
  std::array<std::uint8_t, 4096> a{}, b{};
  ASSERT_TRUE(random_bytes(a.data(), a.size()).ok());
  ASSERT_TRUE(random_bytes(b.data(), b.size()).ok());
  EXPECT_NE(a, b);
  // 4096 uniform bytes: every value is all but certain to occur at least once in a and b together.
  std::array<int, 256> seen{};
  for (std::uint8_t v : a) ++seen[v];
  for (std::uint8_t v : b) ++seen[v];
  // 8192 bytes over 256 values average 32 of each, so a missing value points to a faulty source
  // rather than chance.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 0), 0);
}

TEST(RandomBytes, UuidBitsSetVersionFourAndVariantTenAndKeepTheRest) {
  struct Case {
    std::uint8_t fill;
    std::uint8_t byte6;
    std::uint8_t byte8;
  };
  // Byte 6 keeps its low four bits under a high digit of 4; byte 8 keeps its low six bits under
  // the top bits 10. So 0x5a becomes 0x4a and 0x9a (01011010 to 10011010). The fills 0x00 and 0xff
  // show that bits are both set and cleared.
  for (const Case& c : {Case{0x00, 0x40, 0x80}, Case{0xff, 0x4f, 0xbf}, Case{0x5a, 0x4a, 0x9a}}) {
    std::array<std::uint8_t, 16> bytes;
    bytes.fill(c.fill);
    set_uuid_v4_bits(bytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::uint8_t expected = i == 6 ? c.byte6 : i == 8 ? c.byte8 : c.fill;
      EXPECT_EQ(bytes[i], expected) << "fill " << int(c.fill) << " byte " << i;
    }
  }
}

TEST(Hex, EncodesEachByteAsTwoDigitsInEitherCase) {
  struct Case {
    std::string bytes;
    std::string lower;
    std::string upper;
  };
  // The NUL case needs an explicit length, since a plain literal would stop at the NUL and give an
  // empty string.
  for (const Case& c : {Case{"", "", ""}, Case{std::string("\x00", 1), "00", "00"}, Case{"\x0f\xf0", "0ff0", "0FF0"},
                        Case{"\xab\xcd\xef\x01", "abcdef01", "ABCDEF01"}, Case{"~ ", "7e20", "7E20"}}) {
    EXPECT_EQ(text::hex_encode(c.bytes), c.lower);
    EXPECT_EQ(text::hex_encode(c.bytes, text::HexCase::Upper), c.upper);
  }
}

TEST(Hex, DigitValuesAreSixteenDigitsInEitherCaseAndNothingElse) {
  const std::string digits = "0123456789abcdef";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(text::hex_digit_value(digits[v]), v);
    EXPECT_EQ(text::hex_digit_value(static_cast<char>(std::toupper(digits[v]))), v);
  }
  // Includes the direct neighbours of the accepted ranges: "/" and ":" around the digits, "@" and
  // "G" around A-F, "`" and "g" around a-f. The byte 0xff is negative where char is signed, so it
  // would catch a table indexed without a cast.
  for (char c : std::string("gG/:@`xX \xff", 10)) EXPECT_EQ(text::hex_digit_value(c), -1) << int(c);
  // Round trip of every byte value.
  for (int b = 0; b < 256; ++b) {
    const std::string hex = text::hex_encode(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(text::hex_digit_value(hex[0]) * 16 + text::hex_digit_value(hex[1]), b);
  }
}

TEST(Log, ShownPathsReplaceInvalidUtf8AndKeepEverythingElse) {
  EXPECT_EQ(shown("/data/projects/p/images/a.jpg"), "/data/projects/p/images/a.jpg");
  EXPECT_EQ(shown("/photos/\xe8\xad\xb7\xe7\x85\xa7.jpg"), "/photos/\xe8\xad\xb7\xe7\x85\xa7.jpg");
  // 0xff never occurs in UTF-8; it alone is replaced, by the three bytes of U+FFFD.
  EXPECT_EQ(shown("/photos/\xff.jpg"), "/photos/\xef\xbf\xbd.jpg");
}

TEST(Log, ShownPathsWriteNulBytesAndCutAtTheLimit) {
  struct Case {
    std::string path;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes of the path, and the suffix gives the full byte length. A path of
  // exactly 13 bytes passes a limit of 13 uncut, while 7 keeps "/photos". In the multi-byte case a
  // limit of 3 keeps "/" and two of the character's three bytes, which become one U+FFFD.
  const std::vector<Case> cases = {
      {std::string("/a\0b.jpg", 8), std::string::npos, "/a\\0b.jpg"},
      {"/photos/a.jpg", 13, "/photos/a.jpg"},
      {"/photos/a.jpg", 7, "/photos…（共 13 位元組）"},
      // A cut inside a multi-byte character leaves a replacement character, never a broken sequence.
      {"/\xe8\xad\xb7.jpg", 3, "/\xef\xbf\xbd…（共 8 位元組）"},
      {std::string(4096, 'x'), 512, std::string(512, 'x') + "…（共 4096 位元組）"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.path, c.limit), c.expected) << c.path.size();
}

TEST(ErrnoText, PlainAndNumberedFormsNameStepPathAndError) {
  // The expected texts and numbers are those of Linux, such as 13 for EACCES and 5 for EIO.
  EXPECT_EQ(io::describe_errno("cannot create", "/d/f", ENOENT), "cannot create /d/f: No such file or directory");
  EXPECT_EQ(io::describe_errno("open", "/d/f", EACCES, io::ErrnoForm::Numbered),
            "open /d/f: Permission denied (os error 13)");
  EXPECT_EQ(io::os_error_text(EIO), "Input/output error (os error 5)");
  // The error carries the code beside the message, so a caller can test for ENOSPC without parsing
  // text.
  const Error e = io::errno_error("cannot write", "/d/f", ENOSPC);
  EXPECT_EQ(e.message, "cannot write /d/f: No space left on device");
  EXPECT_EQ(e.code, ENOSPC);
}

}  // namespace
}  // namespace vxr_core
