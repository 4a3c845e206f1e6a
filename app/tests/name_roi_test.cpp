// The name area of a passport page: its crop, the Chinese name in a text, and the rule that
// applies a better name from the model's answer.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "engine_qwen/name_roi.h"
#include "store_test_util.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app::engine_qwen;
using zelvor_app::recognition::RowMap;

// Each case goes through the whole path, from an image on disk to a file read back, so the
// expected sizes cover rounding, enlargement and encoding together.
TEST(NameRoiCrop, CutsTheNameAreaAndEnlargesNarrowCrops) {
  struct Case {
    int width, height;
    int out_width, out_height;
  };
  // All three sizes fit an area starting at 28% of the width and 20% of the height, 38% wide and
  // 30% high. For 1000 × 1400 that gives 380 × 420, and enlarging doubles both sides to 760 × 840.
  // The 3 × 3 page checks that rounding the edges still leaves at least one pixel.
  const std::vector<Case> cases = {
      {1000, 1400, 760, 840},   // 380 × 420 from (280, 280), enlarged
      {4000, 3000, 1520, 900},  // 1520 × 900 from (1120, 600), kept
      {3, 3, 2, 2},             // x0 = 1, x1 = 2: a 1 × 1 crop enlarged
  };
  store_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path source = dir.path() / "page.png";
    tiny_model::write_image(source, c.width, c.height);
    // The temporary directory starts without these folders, so the first case passes only if the
    // crop creates its parent folders. Later cases write over the same target.
    const fs::path target = dir.path() / "new" / "folder" / "page.name.png";  // written as JPEG whatever the name
    ASSERT_TRUE(crop_name_roi(source, target).ok());
    std::string bytes = store_test::slurp(target);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
    // imread picks its decoder from the file's content, so JPEG data under a .png name still
    // loads. A failed read gives an empty Mat, whose zero size fails both checks below.
    const cv::Mat crop = cv::imread(target.string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(crop.cols, c.out_width);
    EXPECT_EQ(crop.rows, c.out_height);
  }
}

TEST(NameRoiCrop, TheCroppedPixelsComeFromTheNameArea) {
  store_test::TempDir dir;
  // White page with a black block exactly over the name area of a 4000 × 3000 page.
  cv::Mat page(3000, 4000, CV_8UC3, cv::Scalar(255, 255, 255));
  // The block matches the expected crop exactly, so a shifted or oversized crop takes in white. In
  // a crop 1520 wide, about 48 white columns already lift the mean to 8; smaller shifts pass
  // unnoticed.
  page(cv::Rect(1120, 600, 1520, 900)).setTo(cv::Scalar(0, 0, 0));
  cv::imwrite((dir.path() / "page.png").string(), page);
  ASSERT_TRUE(crop_name_roi(dir.path() / "page.png", dir.path() / "crop.jpg").ok());
  const cv::Mat crop = cv::imread((dir.path() / "crop.jpg").string(), cv::IMREAD_GRAYSCALE);
  EXPECT_LT(cv::mean(crop)[0], 8.0);  // JPEG noise only
}

TEST(NameRoiCrop, UnreadableSourceIsAnErrorAndWritesNothing) {
  store_test::TempDir dir;
  store_test::spit(dir.path() / "bad.jpg", "not an image");
  // A missing file and an undecodable one must both come back as a failed result, not an
  // exception, and must leave no target behind.
  EXPECT_FALSE(crop_name_roi(dir.path() / "missing.jpg", dir.path() / "a.jpg").ok());
  EXPECT_FALSE(crop_name_roi(dir.path() / "bad.jpg", dir.path() / "b.jpg").ok());
  EXPECT_FALSE(fs::exists(dir.path() / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir.path() / "b.jpg"));
}

TEST(ExtractChineseName, KeepsIdeographsAndNameDots) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  };
  // Characters are filtered one by one, so ideographs on either side of dropped text are joined: 年
  // and 王 become one name. A dot counts only beside an ideograph; alone it gives no name, yet a
  // leading dot is not trimmed.
  const std::vector<Case> cases = {
      {"Name: 陳怡玲", "陳怡玲"},
      {"CHEN YI LING", std::nullopt},
      {"·", std::nullopt},
      {"", std::nullopt},
      {"艾力·買買提", "艾力·買買提"},
      {"ジョン・スミス 約翰・史密斯", "・約翰・史密斯"},  // kana dropped, the katakana middle dot kept
      {"𠀋A㐀", "𠀋㐀"},                                  // extension B and A ideographs
      {"１２３年 王", "年王"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_chinese_name(c.text), c.name);
  }
}

TEST(ApplyNameRoiAnswer, AppliesOnlyABetterNameThatFitsTheEnglishName) {
  // X Y Z stand for three ideographs.
  const std::string X = "陳", Y = "怡", Z = "玲";
  struct Case {
    const char* name;
    RowMap fields;
    std::string answer;
    std::string expected_chinese;  // "(absent)" when the key must stay absent
  };
  // A candidate replaces the current name if it has more ideographs, keeps the current ones in
  // order and has at least as many as the English name has words. CHEN, YI-LING counts as three
  // words, so two ideographs are refused. Extra ones are accepted, which is why the label's 姓名
  // gets through.
  const std::vector<Case> cases = {
      {"superset in order",
       {{"chinese_name", X + Z}, {"english_name", "CHEN YI LING"}},
       "{\"chinese_name\": \"" + X + Y + Z + "\"}",
       X + Y + Z},
      {"out of order",
       {{"chinese_name", X + Z}, {"english_name", "CHEN YI LING"}},
       "{\"chinese_name\": \"" + Z + X + Y + "\"}",
       X + Z},
      {"no English name", {{"chinese_name", X}}, "{\"chinese_name\": \"" + X + Y + Z + "\"}", X},
      {"fewer ideographs than English words",
       {{"english_name", "CHEN, YI-LING"}},
       "{\"chinese_name\": \"" + X + Z + "\"}",
       "(absent)"},
      {"empty current name",
       {{"english_name", "CHEN, YI-LING"}},
       "{\"chinese_name\": \"" + X + Y + Z + "\"}",
       X + Y + Z},
      {"name key when chinese_name is not a string",
       {{"english_name", "CHEN YI LING"}},
       "{\"chinese_name\": 5, \"name\": \"" + X + Y + Z + "\"}",
       X + Y + Z},
      {"plain lines, equal lines count once",
       {{"chinese_name", X}, {"english_name", "CHEN YI LING"}},
       "Chinese name: " + X + Y + Z + "\r\n" + X + Y + Z,
       X + Y + Z},
      {"label ideographs stay in the candidate",
       {{"chinese_name", X}, {"english_name", "CHEN YI LING"}},
       "姓名：" + X + Y + Z,
       "姓名" + X + Y + Z},
      {"first line not better, second applied",
       {{"chinese_name", X + Y}, {"english_name", "CHEN YI LING"}},
       X + "\n" + X + Y + Z,
       X + Y + Z},
      {"JSON without a name falls back to the lines",
       {{"english_name", "CHEN YI LING"}},
       "{\"other\": \"" + X + Y + Z + "\"}",
       X + Y + Z},
      {"same count is not better",
       {{"chinese_name", X + Y + Z}, {"english_name", "CHEN YI LING"}},
       "{\"chinese_name\": \"" + Z + Y + X + "\"}",
       X + Y + Z},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is applied in place, so each case works on a copy of its const fields.
    RowMap fields = c.fields;
    apply_name_roi_answer(fields, c.answer);
    // Looking up with find keeps an absent key absent; operator[] would insert an empty name and
    // hide the difference.
    auto it = fields.find("chinese_name");
    EXPECT_EQ(it == fields.end() ? std::string("(absent)") : it->second, c.expected_chinese);
  }
}

// The flag fits the old name, two ideographs against three English words. Once 陳怡玲 is applied the
// names agree, and the key must be erased, not left as an empty string.
TEST(ApplyNameRoiAnswer, AnAppliedNameIsComparedWithTheEnglishNameAgain) {
  RowMap fields = {{"chinese_name", "陳玲"}, {"english_name", "CHEN, YI-LING"}, {"name_review", "1"}};
  apply_name_roi_answer(fields, "{\"chinese_name\": \"陳怡玲\"}");
  EXPECT_EQ(fields["chinese_name"], "陳怡玲");
  EXPECT_EQ(fields.count("name_review"), 0u);
}

}  // namespace
