// `PpocrEngine::recognize` end to end: a rendered page written as an image file, decoded, read
// by the real models and cut into fields by the document rules.
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "engine/ppocr/ppocr_engine.h"
#include "ppocr_render.h"

namespace vxr_core::engine::ppocr {
namespace {

using ppocr_test::real_engine;
using ppocr_test::TempDir;

const std::string MRZ1 = "P<TWNHUANG<<SHU<FEN<<<<<<<<<<<<<<<<<<<<<<<<<";
const std::string MRZ2 = "M123456788TWN9001011F3101012A223344556<<<<24";

// A passport-like data page: heading, the holder's names, the MRZ pair at the bottom.
cv::Mat passport_page() {
  // `paste` copies into a rectangle of this page and OpenCV throws when one reaches past the edge.
  // A line placed at x = 60 therefore has 940 columns to fit in, which limits the point sizes
  // below.
  cv::Mat page = ppocr_test::blank_page(1000, 700);
  const struct {
    std::string text;
    const char* font;
    int pointsize, x, y;
  } lines[] = {
      {"護照 PASSPORT", ppocr_test::NOTO_SANS_TC, 32, 60, 40},
      {"林淑芬", ppocr_test::NOTO_SANS_TC, 32, 300, 180},
      {"HUANG, SHU-FEN", ppocr_test::NOTO_SANS_TC, 32, 300, 260},
      {MRZ1, ppocr_test::OCR_B, 21, 60, 560},
      {MRZ2, ppocr_test::OCR_B, 21, 60, 600},
  };
  // When `convert` fails, `render_line` records a test failure and returns an empty image, which
  // `paste` skips. The page then lacks that line and the test goes on.
  for (const auto& l : lines) ppocr_test::paste(page, ppocr_test::render_line(l.text, l.font, l.pointsize), l.x, l.y);
  return page;
}

// Writes an RGB page into `dir` and returns the full path. The extension in `name` picks the
// format, so the JPEG quality matters for the .jpg names only. A failed write throws, which ends
// the calling test.
std::string write_image(const TempDir& dir, const std::string& name, const cv::Mat& rgb) {
  cv::Mat bgr;
  // `imwrite` takes its channels as BGR while the pages are RGB; without the swap red and blue
  // would trade places in the file.
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  const std::string path = (dir.path() / name).string();
  if (!cv::imwrite(path, bgr, {cv::IMWRITE_JPEG_QUALITY, 95})) throw std::runtime_error("cannot write " + path);
  return path;
}

TEST(PpocrRecognize, RenderedPassportPage) {
  // The first call in the binary loads the models and later tests share that engine. If loading
  // throws, the static stays uninitialised, so the next test tries again and fails with the same
  // message.
  auto engine = real_engine();
  TempDir dir;
  const std::string path = write_image(dir, "photo.pp.jpg", passport_page());
  // Undecided type (4) with no preprocessing guess (2): the MRZ pair decides Passport.
  EngineResult result = engine->recognize(path, "unused.tmp.jpg", 2, 0.0f, FORCED_TYPE_NONE);
  // The operands after `<<` are evaluated only when the assertion fails, so
  // `std::get<RecognitionError>` never meets a result that holds an output.
  ASSERT_TRUE(std::holds_alternative<EngineOutput>(result)) << std::get<RecognitionError>(result).display();
  const EngineOutput& out = std::get<EngineOutput>(result);
  EXPECT_EQ(out.doc_type, DocType::Passport);
  ASSERT_TRUE(out.mrz_lines.has_value());
  EXPECT_EQ(out.mrz_lines->first, MRZ1);
  EXPECT_EQ(out.mrz_lines->second, MRZ2);
  // Looking at `count` first turns a missing field into an empty string, which fails the
  // comparison; `at` alone would throw and skip the check after it.
  EXPECT_EQ(out.fields.count("chinese_name") ? out.fields.at("chinese_name") : "", "林淑芬");
  EXPECT_EQ(out.fields.count("english_name_visible") ? out.fields.at("english_name_visible") : "", "HUANG, SHU-FEN");
}

// Zone line 1 whose given names start with a vowel or Y right after "<<": the recogniser tends to
// give that letter's step to the blank; the line comes back whole.
TEST(PpocrRecognize, ZoneLine1KeepsTheLetterAfterTheFiller) {
  auto engine = real_engine();
  TempDir dir;
  for (const std::string line1 :
       {"P<TWNHUANG<<YU<HSIANG<<<<<<<<<<<<<<<<<<<<<<<<", "P<TWNTSAI<<YA<TING<<<<<<<<<<<<<<<<<<<<<<<<<<<",
        "P<TWNLIN<<AN<CHI<<<<<<<<<<<<<<<<<<<<<<<<<<<<"}) {
    SCOPED_TRACE(line1);
    cv::Mat page = ppocr_test::blank_page(1000, 700);
    ppocr_test::paste(page, ppocr_test::render_line("護照 PASSPORT", ppocr_test::NOTO_SANS_TC, 32), 60, 40);
    ppocr_test::paste(page, ppocr_test::render_line(line1, ppocr_test::OCR_B, 21), 60, 560);
    ppocr_test::paste(page, ppocr_test::render_line(MRZ2, ppocr_test::OCR_B, 21), 60, 600);
    // Each round overwrites the same zone.jpg, which works because `recognize` has returned before
    // the next page is written.
    EngineResult r = engine->recognize(write_image(dir, "zone.jpg", page), "", 2, 0.0f, FORCED_TYPE_NONE);
    ASSERT_TRUE(std::holds_alternative<EngineOutput>(r)) << std::get<RecognitionError>(r).display();
    const EngineOutput& out = std::get<EngineOutput>(r);
    ASSERT_TRUE(out.mrz_lines.has_value());
    // The whole line is compared, so one dropped letter is enough to fail: "TSAI<<A<TING" in place
    // of "TSAI<<YA<TING" also moves everything after it.
    EXPECT_EQ(out.mrz_lines->first, line1);
  }
}

TEST(PpocrRecognize, TypeDecisionAndForcedTypes) {
  auto engine = real_engine();
  TempDir dir;
  const std::string blank = write_image(dir, "blank.png", ppocr_test::blank_page(400, 300));
  const std::string page = write_image(dir, "page.jpg", passport_page());
  // `path` points at one of the two strings above, so a row's image can be told by address later
  // on. `type` has no meaning in a row whose `ok` is false, since the loop leaves that row before
  // reading it.
  const struct {
    const char* name;
    const std::string* path;
    std::uint8_t detected, forced;
    bool ok;
    DocType type;
  } cases[] = {
      {"no text, no guess: not a target document", &blank, 2, FORCED_TYPE_NONE, false, DocType::Passport},
      {"no text, passport guess: empty passport output", &blank, 0, FORCED_TYPE_NONE, true, DocType::Passport},
      {"forced travel permit on a passport page", &page, 0, 1, true, DocType::Taibaozheng},
      {"forced undetermined", &page, 0, 3, true, DocType::Undetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A forced type outranks both the guess and the page: the last two rows guess 0 on a page with
    // a readable MRZ pair, yet expect the types forced by 1 and 3.
    EngineResult r = engine->recognize(*c.path, "", c.detected, 0.5f, c.forced);
    if (!c.ok) {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).kind, RecognitionError::Kind::NotTargetDocument);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<EngineOutput>(r)) << std::get<RecognitionError>(r).display();
    const EngineOutput& out = std::get<EngineOutput>(r);
    EXPECT_EQ(out.doc_type, c.type);
    // The passport page does show an MRZ pair, so this proves that a result of another type leaves
    // it out, not that there was none to read.
    if (c.type != DocType::Passport) {
      EXPECT_FALSE(out.mrz_lines.has_value());
    }
    // The forced travel permit is left out here: its fields on a passport page are not checked.
    if (c.type == DocType::Undetermined || c.path == &blank) {
      EXPECT_TRUE(out.fields.empty());
    }
  }
}

// A permit read from its image: the issue count is the number printed under its label, not the
// stray number beside the label that comes first after it in reading order.
TEST(PpocrRecognize, IssueCountIsReadUnderItsLabel) {
  auto engine = real_engine();
  TempDir dir;
  cv::Mat card = ppocr_test::blank_page(1000, 640);
  // "17" shares row 300 with the label but stands 340 columns to its right; "02" shares the
  // label's left edge and stands 60 rows lower. Moving either one changes what the test proves.
  const struct {
    const char* text;
    int x, y;
  } lines[] = {{"台湾居民来往大陆通行证", 60, 40}, {"签发次数", 300, 300}, {"17", 640, 300}, {"02", 300, 360}};
  for (const auto& l : lines)
    ppocr_test::paste(card, ppocr_test::render_line(l.text, ppocr_test::NOTO_SANS_TC, 30), l.x, l.y);
  const std::string path = write_image(dir, "permit.jpg", card);
  EngineResult r = engine->recognize(path, "", 1, 0.9f, 1);
  ASSERT_TRUE(std::holds_alternative<EngineOutput>(r)) << std::get<RecognitionError>(r).display();
  const EngineOutput& out = std::get<EngineOutput>(r);
  // Stops the test before `at` can throw on a missing field. The value is compared as text, so the
  // leading zero of "02" has to survive.
  ASSERT_EQ(out.fields.count("taibaozheng_issue_count"), 1u);
  EXPECT_EQ(out.fields.at("taibaozheng_issue_count"), "02");
}

TEST(PpocrRecognize, UnreadableImagesAreFailuresWithTheirPath) {
  auto engine = real_engine();
  TempDir dir;
  const std::string garbage = (dir.path() / "garbage.jpg").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before `recognize` opens it.
  std::ofstream(garbage) << "not an image";
  const std::string text_file = (dir.path() / "notes.txt").string();
  std::ofstream(text_file) << "text";
  const std::string missing = (dir.path() / "missing.jpg").string();
  // `expect` is a part of the message that tells one cause from another, since all three rows
  // share the kind `Other`.
  const struct {
    const char* name;
    std::string path;
    std::string expect;
  } cases[] = {
      {"missing file", missing, "No such file or directory"},
      {"not an image", garbage, "cannot decode image"},
      {"unsupported extension", text_file, "extension"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineResult r = engine->recognize(c.path, "", 0, 0.0f, FORCED_TYPE_NONE);
    ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
    const RecognitionError& e = std::get<RecognitionError>(r);
    EXPECT_EQ(e.kind, RecognitionError::Kind::Other);
    // The message must name the file as well as the cause. These checks don't stop the loop, so
    // one run reports every row that differs.
    EXPECT_NE(e.text.find(c.path), std::string::npos) << e.text;
    EXPECT_NE(e.text.find(c.expect), std::string::npos) << e.text;
  }
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
