// Rendered passport pages and the machine-readable zone through the real preprocessing: a page
// whose first reading finds no zone is read again without the enhancement chain, the trim below
// the zone keeps every glyph row of line 2 on small pages, and a name holding a character the
// recogniser lacks is flagged.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "kardelo_test/temp_dir.h"
#include "ppocr_render.h"
#include "preprocess/face/face_detector.h"
#include "preprocess/preprocess.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"
#include "recognition/mapping.h"
#include "support/documents.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;

kardelo_test::Person lin() { return {"LIN", "MEI HUA", "林美華", "312345678", "850715", 'F', "320308", "A123456789"}; }

ResultRow map_row(DocType type, const std::map<std::string, std::string>& fields,
                  const std::optional<std::pair<std::string, std::string>>& mrz, const std::string& name) {
  return recognition::map_engine_output(type, ResultRow(fields.begin(), fields.end()), mrz, name);
}

std::string value(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

// A run with the real engine and the real preprocessing, over a page whose first reading finds
// no zone: the photo is preprocessed again without the enhancement chain and read once more;
// that reading finds no zone either, so the first one stands, and no working file is left but
// <stem>.pp.jpg. A validated passport is not read again.
TEST(ZonePages, APassportWithoutAValidZoneIsReadAgainWithoutTheEnhancementChain) {
  kardelo_test::TempDir data;
  const fs::path zoneless = data.path() / "zoneless.jpg", whole = data.path() / "whole.jpg";
  ASSERT_TRUE(vxr_core::project::write_encrypted(
                  zoneless, kardelo_test::jpeg_of(kardelo_test::without_zone(kardelo_test::passport_page_of(lin()))))
                  .ok());
  ASSERT_TRUE(
      vxr_core::project::write_encrypted(whole, kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin()))).ok());
  const auto options = vxr_core::preprocess::PreprocessOptions{};

  DesktopServices services;
  AppHandle app(services);
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  app.manage(std::move(state));
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  job.image_paths = {zoneless, whole};
  job.primary_engine = ppocr_test::real_engine();
  job.preprocess = [&](const fs::path& p) { return preprocess_image_task(p, options); };
  std::vector<std::string> plain_runs;
  std::mutex m;
  job.preprocess_plain = [&](const fs::path& p) {
    {
      std::lock_guard<std::mutex> g(m);
      plain_runs.push_back(p.filename().string());
    }
    auto image = preprocess_image_task(p, without_enhancement_chain(options), PLAIN_WORKING_IMAGE_EXTENSION);
    if (image) EXPECT_EQ(image->pp_path, data.path() / "zoneless.plain.tmp.jpg");
    return image;
  };
  job.map_row = map_row;
  std::vector<ResultRow> table;
  job.merge_rows = [&](const std::vector<ResultRow>& rows) -> vxr_core::Status {
    table.insert(table.end(), rows.begin(), rows.end());
    return {};
  };
  run_processing_job(std::move(job));

  EXPECT_EQ(plain_runs, std::vector<std::string>{"zoneless.jpg"});
  ASSERT_EQ(table.size(), 2u);
  for (const ResultRow& row : table) {
    SCOPED_TRACE(value(row, "source_files"));
    if (value(row, "source_files") == "zoneless.jpg") {
      EXPECT_EQ(value(row, "mrz_raw"), "");
      EXPECT_EQ(value(row, "passport_source"), "zoneless.jpg");
    } else {
      EXPECT_EQ(value(row, "mrz_validated"), "true");
    }
  }
  for (const char* stem : {"zoneless", "whole"}) {
    EXPECT_TRUE(fs::exists(data.path() / (std::string(stem) + ".pp.jpg"))) << stem;
    EXPECT_FALSE(fs::exists(data.path() / (std::string(stem) + ".plain.tmp.jpg"))) << stem;
    EXPECT_FALSE(fs::exists(data.path() / (std::string(stem) + ".tmp.jpg"))) << stem;
  }
}

// Runs the photos (each a JPEG of `images`, stored scrambled under its name in `data`) through a
// job with the real engine and preprocessing; answers the rows by photo name.
std::map<std::string, ResultRow> run_photos(const kardelo_test::TempDir& data,
                                            const std::vector<std::pair<std::string, cv::Mat>>& images) {
  const auto options = vxr_core::preprocess::PreprocessOptions{};
  DesktopServices services;
  AppHandle app(services);
  auto state = std::make_unique<AppState>();
  state->data_dir = data.path();
  app.manage(std::move(state));
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  for (const auto& [name, image] : images) {
    const fs::path photo = data.path() / name;
    EXPECT_TRUE(vxr_core::project::write_encrypted(photo, kardelo_test::jpeg_of(image)).ok()) << name;
    job.image_paths.push_back(photo);
  }
  job.primary_engine = ppocr_test::real_engine();
  job.preprocess = [&](const fs::path& p) { return preprocess_image_task(p, options); };
  job.preprocess_plain = [&](const fs::path& p) {
    return preprocess_image_task(p, without_enhancement_chain(options), PLAIN_WORKING_IMAGE_EXTENSION);
  };
  job.preprocess_turned = [&](const fs::path& p, PageTurn turn) {
    return preprocess_image_task(p, options, TURNED_PREPROCESSED_IMAGE_EXTENSION, turn);
  };
  job.map_row = map_row;
  std::map<std::string, ResultRow> rows;
  job.merge_rows = [&](const std::vector<ResultRow>& add) -> vxr_core::Status {
    for (const ResultRow& row : add) rows[value(row, "source_files")] = row;
    return {};
  };
  run_processing_job(std::move(job));
  return rows;
}

// A passport page photographed lying on a table and turned a quarter or half a turn gives the row
// of the same page upright: neither its zone band nor its portrait shows the orientation step how
// the page lies, so the page is read turned until it names a document, and the turned image that
// was read becomes the working image. A permit card photographed turned a quarter is a permit
// like the upright card (its portrait lies on its side, the card stood upright is landscape).
TEST(ZonePages, PagesTurnedAQuarterOrHalfATurnGiveTheirRows) {
  kardelo_test::TempDir data;
  const kardelo_test::Person chen{"CHEN", "YA TING", "陳雅婷", "398765432", "920101", 'F', "301231", "B223456789"};
  const cv::Mat passport = kardelo_test::on_dark_table(kardelo_test::passport_page_of(lin()), {2400, 1800}, 0.6);
  const auto rows =
      run_photos(data, {{"quarter.jpg", fixtures::turned(passport, 1)},
                        {"half.jpg", fixtures::turned(passport, 2)},
                        {"three.jpg", fixtures::turned(passport, 3)},
                        {"card.jpg", fixtures::turned(kardelo_test::permit_card_of(chen, "12345678"), 1)}});
  for (const char* name : {"quarter.jpg", "half.jpg", "three.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    const ResultRow& row = rows.at(name);
    EXPECT_EQ(value(row, "mrz_validated"), "true");
    EXPECT_EQ(value(row, "passport_number"), "312345678");
    EXPECT_EQ(value(row, "chinese_name"), "林美華");
  }
  ASSERT_EQ(rows.count("card.jpg"), 1u);
  EXPECT_EQ(value(rows.at("card.jpg"), "taibaozheng_source"), "card.jpg");
  EXPECT_EQ(value(rows.at("card.jpg"), "taibaozheng_valid_until"), "20300101");
  EXPECT_EQ(value(rows.at("card.jpg"), "chinese_name"), "陳雅婷");
  for (const char* stem : {"quarter", "half", "three", "card"}) {
    SCOPED_TRACE(stem);
    // The working image is the page as it was read: wider than high.
    const cv::Mat pp = cv::imread((data.path() / (std::string(stem) + ".pp.jpg")).string());
    ASSERT_FALSE(pp.empty());
    EXPECT_GT(pp.cols, pp.rows);
    EXPECT_FALSE(fs::exists(data.path() / (std::string(stem) + ".turned.tmp.jpg")));
  }
}

// A permit card whose portrait the face detector cannot find (faded, or gone) and whose title the
// engine cannot read, filling most of a photo of it on a table: upright, its red
// bar makes it a permit; photographed turned a quarter either way, the bar runs along a side of a
// photo higher than wide and the photo as taken is unclassed, so no reading of its working image,
// turned or not, names a document. The photo is preprocessed again turned, classed as the upright
// card is, and read like it; the working image is the card as it was read.
TEST(ZonePages, APermitCardWithNoFaceTurnedAQuarterGivesTheRowOfTheUprightCard) {
  kardelo_test::TempDir data;
  std::vector<std::pair<std::string, cv::Mat>> photos;
  for (const auto& [kind, portrait] : {std::pair{"faint", 0.06}, std::pair{"blank", 0.0}}) {
    const cv::Mat card = fixtures::permit_card(2000, 1280, portrait, false);
    ASSERT_FALSE(vxr_core::preprocess::detect_face(card)) << kind << ": the card must show no face";
    const cv::Mat photo = kardelo_test::on_dark_table(card, {2000, 1500}, 0.9);
    // The blank card upright gives the row each turned photo must give; the faint one is read
    // turned clockwise only.
    for (int quarters : {0, 1, 3}) {
      if (std::string(kind) == "faint" && quarters != 1) continue;
      photos.emplace_back(std::string(kind) + std::to_string(quarters * 90) + ".jpg",
                          fixtures::turned(photo, quarters));
    }
  }
  const auto rows = run_photos(data, photos);
  for (const auto& [name, photo] : photos) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    const ResultRow& row = rows.at(name);
    EXPECT_EQ(value(row, "taibaozheng_source"), name);
    EXPECT_EQ(value(row, "taibaozheng_number"), "01234567");
    EXPECT_EQ(value(row, "taibaozheng_valid_from"), "20200101");
    EXPECT_EQ(value(row, "taibaozheng_valid_until"), "20250101");
    const std::string stem = name.substr(0, name.size() - 4);
    const cv::Mat pp = cv::imread((data.path() / (stem + ".pp.jpg")).string());
    ASSERT_FALSE(pp.empty());
    EXPECT_GT(pp.cols, pp.rows);
    EXPECT_FALSE(fs::exists(data.path() / (stem + ".turned.tmp.jpg")));
    EXPECT_FALSE(fs::exists(data.path() / (stem + ".tmp.jpg")));
  }
}

// The recogniser's dictionary lacks 傑: on a drawn data page the name 鄭恩傑 or 李儀傑 comes out
// without it or with a lookalike in its place, and the row never passes that name as right: it
// carries name_review (the zone stays validated).
TEST(ZonePages, ANameWithACharacterTheRecogniserLacksIsFlagged) {
  kardelo_test::TempDir data;
  const kardelo_test::Person cheng{"CHENG", "EN CHIEH", "鄭恩傑", "312345678", "850715", 'M', "320308", "A123456789"};
  const kardelo_test::Person li{"LI", "YI CHIEH", "李儀傑", "398765432", "920101", 'M', "301231", "B123456780"};
  const auto rows = run_photos(
      data, {{"cheng.jpg", kardelo_test::passport_page_of(cheng)}, {"li.jpg", kardelo_test::passport_page_of(li, 3)}});
  for (const char* name : {"cheng.jpg", "li.jpg"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    const ResultRow& row = rows.at(name);
    EXPECT_EQ(value(row, "mrz_validated"), "true");
    EXPECT_EQ(value(row, "name_review"), "1") << "Chinese name " << value(row, "chinese_name");
    EXPECT_EQ(value(row, "chinese_name_unread"), "");
  }
}

// The lowest row holding ink (the bottom of zone line 2 on these pages) lies inside the working
// image, with page background below it.
TEST(ZonePages, TheTrimBelowTheZoneKeepsLineTwoOfSmallPages) {
  const cv::Mat page = kardelo_test::passport_page_of(lin());
  for (int width : {360, 420, 560, 700, 1000}) {
    SCOPED_TRACE(width);
    cv::Mat small;
    cv::resize(page, small, cv::Size(width, width * page.rows / page.cols), 0, 0, cv::INTER_AREA);
    const auto out = vxr_core::preprocess::preprocess_document(small, vxr_core::preprocess::PreprocessOptions{});
    cv::Mat gray;
    cv::cvtColor(out.image, gray, cv::COLOR_BGR2GRAY);
    int lowest_ink = -1;
    for (int y = 0; y < gray.rows; ++y) {
      double min_value = 0;
      cv::minMaxLoc(gray.row(y), &min_value);
      if (min_value < 100) lowest_ink = y;
    }
    ASSERT_GE(lowest_ink, 0);
    EXPECT_LT(lowest_ink, gray.rows - 2) << "line 2 touches the bottom edge of " << gray.cols << "x" << gray.rows;
  }
}

}  // namespace
}  // namespace zelvor_app
