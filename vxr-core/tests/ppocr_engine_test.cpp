// The PP-OCR engine with the real models: loading and its failures, the session locks, and
// reading text rendered with Debian's fonts.
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/ppocr_engine.h"
#include "engine/ppocr/resource_folder.h"
#include "ppocr_render.h"

namespace vxr_core::engine::ppocr {
namespace {

using ppocr_test::real_engine;
using ppocr_test::TempDir;

void write_text(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A model folder with links to the real models and a dictionary of our own.
void make_folder(const std::filesystem::path& dir, bool det, bool rec, const std::string* dict) {
  const auto src = ppocr_test::model_dir();
  if (det) std::filesystem::create_symlink(src / "det.onnx", dir / "det.onnx");
  if (rec) std::filesystem::create_symlink(src / "rec.onnx", dir / "rec.onnx");
  if (dict) write_text(dir / "dict.json", *dict);
}

TEST(PpocrResourceFolder, BesideTheBinFolder) {
  const struct {
    const char* exe;
    const char* want;
  } cases[] = {{"/usr/local/bin/kardelo", "/usr/local/share/kardelo"},
               {"/home/op/build/shell/kardelo", "/home/op/build/share/kardelo"},
               {"/opt/k/bin/../bin/kardelo", "/opt/k/share/kardelo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(resource_folder_for(c.exe), std::filesystem::path(c.want));
  }
  auto here = resource_folder();
  ASSERT_TRUE(here.ok()) << here.message();
  EXPECT_EQ(here->filename(), "kardelo");
}

TEST(PpocrRuntimeThreads, ThreeQuartersOfTheProcessorsFromOneToEight) {
  const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {6, 5}, {8, 6}, {10, 8}, {64, 8}};
  for (const auto& [processors, threads] : cases) EXPECT_EQ(intra_op_threads_for(processors), threads) << processors;
}

TEST(PpocrEngineLoad, RealModelsLoad) {
  auto engine = real_engine();
  EXPECT_EQ(engine->dict().size(), 6623u);
  EXPECT_FALSE(engine->det_poisoned());
  EXPECT_FALSE(engine->rec_poisoned());
}

TEST(PpocrEngineLoad, FailuresNameWhatAndWhere) {
  ASSERT_FALSE(ppocr_test::model_dir().empty()) << "VXR_PPOCR_DIR is not set";
  const std::string good = "[\"a\"]";
  const std::string bom = "\xEF\xBB\xBF[\"a\"]";
  const std::string empty;
  const std::string trailing = "[\"a\",\n \"b\",]";
  struct Case {
    const char* name;
    bool det, rec;
    const std::string* dict;
    std::vector<std::string> expect;  // substrings of the error text
  } cases[] = {
      {"missing det.onnx", false, true, &good, {"det.onnx"}},
      {"missing rec.onnx after det loaded", true, false, &good, {"rec.onnx"}},
      {"missing dict.json", true, true, nullptr, {"dict.json", "No such file or directory"}},
      {"byte-order mark", true, true, &bom, {"dict.json", "at line 1 column 1"}},
      {"empty file", true, true, &empty, {"dict.json", "EOF", "at line 1 column 1"}},
      {"trailing comma", true, true, &trailing, {"dict.json", "trailing comma at line 2 column 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_folder(dir.path(), c.det, c.rec, c.dict);
    auto loaded = PpocrEngine::load(dir.path());
    ASSERT_FALSE(loaded.ok());
    for (const std::string& part : c.expect)
      EXPECT_NE(loaded.message().find(part), std::string::npos) << loaded.message();
  }
}

// With an empty dictionary every class is nothing or a space, so every line trims to nothing.
TEST(PpocrEngineLoad, EmptyDictionaryLoadsAndReadsNothing) {
  TempDir dir;
  const std::string dict = " [ ] \n";
  make_folder(dir.path(), true, true, &dict);
  auto loaded = PpocrEngine::load(dir.path());
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  EXPECT_TRUE((*loaded)->dict().empty());
  cv::Mat page = ppocr_test::blank_page(600, 120);
  ppocr_test::paste(page, ppocr_test::render_line("HELLO WORLD 2024", ppocr_test::OCR_B, 32), 20, 30);
  auto lines = ppocr_run(**loaded, page);
  ASSERT_TRUE(lines.ok()) << lines.message();
  EXPECT_TRUE(lines->empty());
}

struct RenderedLine {
  std::string text;
  const char* font;
  int pointsize;
};

// Lines rendered one below another (left edge at x = 60, the first at y = 80, a gap of half the
// point size) on a white page at least 900 pixels wide.
cv::Mat compose_page(const std::vector<RenderedLine>& lines) {
  std::vector<cv::Mat> images;
  int width = 900, height = 200;
  for (const RenderedLine& l : lines) {
    images.push_back(ppocr_test::render_line(l.text, l.font, l.pointsize));
    if (images.back().empty()) return {};
    width = std::max(width, images.back().cols + 120);
    height += images.back().rows + l.pointsize / 2;
  }
  cv::Mat page = ppocr_test::blank_page(width, height);
  int y = 80;
  for (std::size_t i = 0; i < images.size(); ++i) {
    ppocr_test::paste(page, images[i], 60, y);
    y += images[i].rows + lines[i].pointsize / 2;
  }
  return page;
}

// The engine reads back each rendered text exactly and in reading order. (The texts avoid what
// this model pair is known to get wrong: characters outside its dictionary, and traditional
// characters it prefers in simplified form, such as 華 and 黃.)
TEST(PpocrEngineRead, RenderedLinesReadExactly) {
  auto engine = real_engine();
  const struct {
    const char* name;
    std::vector<RenderedLine> lines;
  } cases[] = {
      {"TD3 MRZ pair in OCR-B",
       {{"P<TWNHUANG<<SHU<FEN<<<<<<<<<<<<<<<<<<<<<<<<<", ppocr_test::OCR_B, 21},
        {"M123456788TWN9001011F3101012A223344556<<<<24", ppocr_test::OCR_B, 21}}},
      {"Traditional Chinese line", {{"臺灣居民來往通行證", ppocr_test::NOTO_SANS_TC, 32}}},
      {"Latin line", {{"HUANG, SHU-FEN", ppocr_test::NOTO_SANS_TC, 32}}},
      // The wider Latin line comes first: the recogniser reads the lines in width order, and the
      // texts must still come back in reading order.
      {"Latin and Chinese lines in reading order",
       {{"HUANG, SHU-FEN", ppocr_test::NOTO_SANS_TC, 32}, {"姓名林淑芬", ppocr_test::NOTO_SANS_TC, 32}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat page = compose_page(c.lines);
    ASSERT_FALSE(page.empty());
    auto lines = ppocr_run(*engine, page);
    ASSERT_TRUE(lines.ok()) << lines.message();
    std::vector<std::string> expected;
    for (const auto& l : c.lines) expected.push_back(l.text);
    EXPECT_EQ(*lines, expected);
  }
}

// `ppocr_read_lines` gives the lines of `ppocr_run` with the box each was read from: every box
// covers its rendered line and none of the others.
TEST(PpocrEngineRead, ReadLinesCarryTheirBoxes) {
  auto engine = real_engine();
  const std::vector<RenderedLine> lines = {{"HUANG, SHU-FEN", ppocr_test::NOTO_SANS_TC, 32},
                                           {"姓名林淑芬", ppocr_test::NOTO_SANS_TC, 32},
                                           {"TAICHUNG", ppocr_test::NOTO_SANS_TC, 32}};
  const cv::Mat page = compose_page(lines);
  ASSERT_FALSE(page.empty());
  auto read = ppocr_read_lines(*engine, page);
  ASSERT_TRUE(read.ok()) << read.message();
  auto texts = ppocr_run(*engine, page);
  ASSERT_TRUE(texts.ok()) << texts.message();
  ASSERT_EQ(read->size(), texts->size());
  ASSERT_EQ(read->size(), lines.size());
  int y = 80;  // where compose_page pastes each line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ((*read)[i].text, (*texts)[i]);
    EXPECT_EQ((*read)[i].text, lines[i].text);
    const int rows = ppocr_test::render_line(lines[i].text, lines[i].font, lines[i].pointsize).rows;
    const TextBox& box = (*read)[i].box;
    const int middle = y + rows / 2;
    EXPECT_LE(box.y0, static_cast<std::uint32_t>(middle));
    EXPECT_GE(box.y1, static_cast<std::uint32_t>(middle));
    EXPECT_GE(box.x0 + 30, 60u);  // starts near the left edge the lines are pasted at
    EXPECT_LE(box.x0, 90u);
    y += rows + lines[i].pointsize / 2;
    EXPECT_LT(box.y1, static_cast<std::uint32_t>(y + rows / 2));  // ends above the next line's middle
  }
}

// The recogniser's dictionary lacks 傑: a line holding it is read without it (or with a guess in
// its place) and marked, while lines of characters it knows are not.
TEST(PpocrEngineRead, LinesWithACharacterOutsideTheDictionaryAreMarked) {
  auto engine = real_engine();
  ASSERT_EQ(std::count(engine->dict().begin(), engine->dict().end(), "傑"), 0);
  const std::vector<RenderedLine> lines = {{"鄭恩傑", ppocr_test::NOTO_SANS_TC, 32},
                                           {"HUANG, SHU-FEN", ppocr_test::NOTO_SANS_TC, 32},
                                           {"李儀傑", ppocr_test::NOTO_SANS_TC, 40},
                                           {"陳大偉", ppocr_test::NOTO_SANS_TC, 32},
                                           {"姓名林淑芬", ppocr_test::NOTO_SANS_TC, 32}};
  const cv::Mat page = compose_page(lines);
  ASSERT_FALSE(page.empty());
  auto read = ppocr_read_lines(*engine, page);
  ASSERT_TRUE(read.ok()) << read.message();
  ASSERT_EQ(read->size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    const bool lacks = lines[i].text.find("傑") != std::string::npos;
    EXPECT_EQ((*read)[i].unread, lacks) << "read as " << (*read)[i].text;
    if (!lacks) {
      EXPECT_EQ((*read)[i].text, lines[i].text);
    }
  }
}

// A zone left tilted on the working image: each line's axis-aligned box is far taller than the
// line and holds pieces of the other line. Cut along each line's minimum-area rectangle and
// turned level, both lines read back exactly, in reading order.
TEST(PpocrEngineRead, TiltedZoneLinesAreCutLevel) {
  auto engine = real_engine();
  const std::vector<RenderedLine> zone = {{"P<TWNHUANG<<SHU<FEN<<<<<<<<<<<<<<<<<<<<<<<<<", ppocr_test::OCR_B, 21},
                                          {"M123456788TWN9001011F3101012A223344556<<<<24", ppocr_test::OCR_B, 21}};
  const cv::Mat page = compose_page(zone);
  ASSERT_FALSE(page.empty());
  for (double degrees : {3.0, -4.0}) {
    SCOPED_TRACE(degrees);
    const cv::Point2f centre(page.cols / 2.0f, page.rows / 2.0f);
    cv::Mat tilted;
    cv::warpAffine(page, tilted, cv::getRotationMatrix2D(centre, degrees, 1.0), page.size(), cv::INTER_CUBIC,
                   cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
    auto lines = ppocr_run(*engine, tilted);
    ASSERT_TRUE(lines.ok()) << lines.message();
    EXPECT_EQ(*lines, (std::vector<std::string>{zone[0].text, zone[1].text}));
  }
}

// Zone line 1 in a larger print: read whole, the recogniser gives the letter after a filler (a "Y"
// most of all), the leading "P" or the whole names to the blank; its names read again on their
// own come back whole.
TEST(PpocrEngineRead, ZoneLine1NamesComeBackWhole) {
  auto engine = real_engine();
  const std::string line2 = "3030901053TWN7401282F3008100H259782473<<<<66";
  for (const char* names : {"CHOU<<YING<YI", "HSIEH<<MING<YU", "LIU<<EN<YU", "OU<<YI<AN", "CHUANG<<LING<YA"}) {
    SCOPED_TRACE(names);
    std::string line1 = std::string("P<TWN") + names;
    line1.resize(44, '<');
    const cv::Mat page = compose_page({{line1, ppocr_test::OCR_B, 30}, {line2, ppocr_test::OCR_B, 30}});
    ASSERT_FALSE(page.empty());
    auto lines = ppocr_run(*engine, page);
    ASSERT_TRUE(lines.ok()) << lines.message();
    EXPECT_EQ(*lines, (std::vector<std::string>{line1, line2}));
  }
}

// Nine lines go through the recogniser as a batch of eight and a batch of one.
TEST(PpocrEngineRead, NineLinesInTwoBatches) {
  auto engine = real_engine();
  const std::vector<std::string> texts = {"KAOHSIUNG 2031",  "TAIPEI",     "HSINCHU CITY 300",
                                          "TAINAN",          "KEELUNG 20", "TAICHUNG",
                                          "PINGTUNG COUNTY", "YILAN 26",   "HUALIEN 970"};
  std::vector<RenderedLine> lines;
  for (const std::string& t : texts) lines.push_back({t, ppocr_test::NOTO_SANS_TC, 28});
  const cv::Mat page = compose_page(lines);
  ASSERT_FALSE(page.empty());
  RunTimings t;
  auto read = ppocr_run(*engine, page, &t);
  ASSERT_TRUE(read.ok()) << read.message();
  EXPECT_EQ(*read, texts);
  EXPECT_EQ(t.boxes, 9u);
  EXPECT_EQ(t.batches, 2u);
}

// Callers on several threads share one engine; each gets the lines its page gives when read
// alone.
TEST(PpocrEngineRead, ThreadsShareOneEngine) {
  auto engine = real_engine();
  const std::vector<std::vector<std::string>> texts = {
      {"HUANG, SHU-FEN", "姓名林淑芬"}, {"TAICHUNG", "PINGTUNG COUNTY"}, {"臺灣居民來往通行證"}};
  std::vector<cv::Mat> pages;
  for (const auto& page_texts : texts) {
    std::vector<RenderedLine> lines;
    for (const std::string& t : page_texts) lines.push_back({t, ppocr_test::NOTO_SANS_TC, 32});
    pages.push_back(compose_page(lines));
    ASSERT_FALSE(pages.back().empty());
  }
  std::vector<std::vector<std::string>> alone;
  for (const cv::Mat& page : pages) {
    auto r = ppocr_run(*engine, page);
    ASSERT_TRUE(r.ok()) << r.message();
    alone.push_back(*r);
  }
  std::vector<Result<std::vector<std::string>>> results(pages.size(), make_error("not run"));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      threads.emplace_back([&, i] { results[i] = ppocr_run(*engine, pages[i]); });
    }
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i].ok()) << results[i].message();
    EXPECT_EQ(*results[i], alone[i]);
    EXPECT_EQ(*results[i], texts[i]);
  }
}

TEST(PpocrEngineRead, PageWithoutTextGivesNoLines) {
  auto engine = real_engine();
  RunTimings t;
  auto lines = ppocr_run(*engine, ppocr_test::blank_page(800, 600), &t);
  ASSERT_TRUE(lines.ok()) << lines.message();
  EXPECT_TRUE(lines->empty());
  EXPECT_EQ(t.boxes, 0u);
  EXPECT_EQ(t.batches, 0u);  // the recogniser is not run without boxes
}

TEST(PpocrEngineRead, RejectsImagesThatAreNotRgb) {
  auto engine = real_engine();
  const cv::Mat cases[] = {cv::Mat(), cv::Mat(40, 40, CV_8UC1, cv::Scalar(255)), cv::Mat(40, 40, CV_8UC4)};
  for (const cv::Mat& m : cases) {
    SCOPED_TRACE(m.channels());
    EXPECT_FALSE(ppocr_run(*engine, m).ok());
  }
}

// A fault inside a locked model section poisons that lock for the engine's lifetime; the other
// lock stays usable, and the fault reaches the caller as an error text, never as a crash.
TEST(PpocrEngineLocks, FaultPoisonsOnlyItsOwnLock) {
  ASSERT_FALSE(ppocr_test::model_dir().empty()) << "VXR_PPOCR_DIR is not set";
  cv::Mat page = ppocr_test::blank_page(700, 120);
  ppocr_test::paste(page, ppocr_test::render_line("KARDELO 12345", ppocr_test::OCR_B, 32), 30, 30);
  for (const char* stage : {"det", "rec"}) {
    SCOPED_TRACE(stage);
    auto loaded = PpocrEngine::load(ppocr_test::model_dir());
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    const PpocrEngine& engine = **loaded;
    set_locked_section_hook([&](const char* s) {
      if (std::string(s) == stage) throw std::runtime_error("injected fault");
    });
    auto first = ppocr_run(engine, page);
    set_locked_section_hook(nullptr);
    ASSERT_FALSE(first.ok());
    EXPECT_NE(first.message().find("injected fault"), std::string::npos) << first.message();
    auto second = ppocr_run(engine, page);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.message(), std::string(stage) + " session lock poisoned");
    EXPECT_EQ(engine.det_poisoned(), std::string(stage) == "det");
    EXPECT_EQ(engine.rec_poisoned(), std::string(stage) == "rec");
    if (std::string(stage) == "rec") {
      // Detection still works on the engine whose recognition lock is poisoned.
      auto boxes = engine.detect(page);
      ASSERT_TRUE(boxes.ok()) << boxes.message();
      EXPECT_EQ(boxes->size(), 1u);
    }
  }
}

}  // namespace
}  // namespace vxr_core::engine::ppocr
