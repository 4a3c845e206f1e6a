// Preprocessing and engine readings under the full-size budget: a photo larger than the whole
// budget runs alone, with no engine reading beside it, and photos preprocessed at once under the
// budget give the same working images, byte for byte, as the chain run directly on each decoded
// photo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/budget.h"
#include "kardelo_test/temp_dir.h"
#include "preprocess/preprocess.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "project/scrambled_store.h"
#include "support/documents.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;

using vxr_core::decode::DecodeBudget;
using vxr_core::decode::ENGINE_READING_BYTES;
using vxr_core::decode::full_size_photo_budget;
using vxr_core::decode::FULL_SIZE_PHOTO_BUDGET_BYTES;

// The working image the task writes equals the chain's output on the same decoded photo,
// encoded as the task encodes it: what the budget and the decoding without a copy change is when
// memory is held, never a pixel. Five photos of different kinds and sizes go through at once,
// more than the budget lets decode together.
TEST(DecodeBudget, PhotosPreprocessedAtOnceGiveTheChainsOwnWorkingImages) {
  kardelo_test::TempDir dir;
  const kardelo_test::Person p{"LIN", "MEI HUA", "林美華", "312345678", "850715", 'F', "320308", "A123456789"};
  struct Photo {
    std::string name;
    cv::Mat image;
  };
  cv::Mat tilted;
  const cv::Mat page = kardelo_test::passport_page_of(p);
  cv::Mat big;
  cv::resize(page, big, {4032, 2880}, 0, 0, cv::INTER_LINEAR);
  cv::warpAffine(big, tilted, cv::getRotationMatrix2D({2016, 1440}, 3.0, 1.0), big.size(), cv::INTER_LINEAR,
                 cv::BORDER_CONSTANT, cv::Scalar(60, 70, 80));
  cv::Mat grey;
  cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
  const std::vector<Photo> photos = {{"tilted.jpg", tilted},
                                     {"sideways.jpg", fixtures::turned(big, 1)},
                                     {"upside.jpg", fixtures::turned(big, 2)},
                                     {"card.png", fixtures::permit_card(1000, 640)},
                                     {"grey.png", grey}};
  std::vector<fs::path> stored;
  std::vector<std::string> expected;
  const vxr_core::preprocess::PreprocessOptions options{};
  for (const Photo& photo : photos) {
    std::vector<unsigned char> encoded;
    ASSERT_TRUE(cv::imencode(fs::path(photo.name).extension().string(), photo.image, encoded));
    const fs::path path = dir.path() / photo.name;
    ASSERT_TRUE(vxr_core::project::write_encrypted(path, std::string(encoded.begin(), encoded.end())).ok());
    stored.push_back(path);
    auto out = vxr_core::preprocess::preprocess_document(cv::imdecode(encoded, cv::IMREAD_UNCHANGED), options);
    cv::Mat bgr = out.image;
    if (bgr.channels() == 1) cv::cvtColor(out.image, bgr, cv::COLOR_GRAY2BGR);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, options.jpeg_quality}));
    expected.emplace_back(jpeg.begin(), jpeg.end());
  }

  std::vector<std::future<std::optional<PreprocessedImage>>> running;
  for (const fs::path& path : stored) {
    running.push_back(
        std::async(std::launch::async, [&options, path] { return preprocess_image_task(path, options); }));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(photos[i].name);
    const auto done = running[i].get();
    ASSERT_TRUE(done.has_value());
    auto written = vxr_core::project::read_plain_file(done->pp_path);
    ASSERT_TRUE(written.ok());
    EXPECT_TRUE(*written == expected[i]) << "the working image differs from the chain's output";
  }
  EXPECT_EQ(full_size_photo_budget().in_use(), 0u);
}

// An engine that notes, at each reading, what the full-size budget holds and whether the
// oversized photo of the test was still being preprocessed.
class BudgetWatchingEngine : public RecognitionEngine {
 public:
  explicit BudgetWatchingEngine(const std::atomic<bool>& oversized_held) : oversized_held_(oversized_held) {}
  vxr_core::engine::EngineResult recognize(const std::string&, const std::string&, std::uint8_t, float,
                                           std::uint8_t) override {
    std::lock_guard<std::mutex> g(mutex_);
    calls_.push_back({oversized_held_.load(), full_size_photo_budget().in_use()});
    return vxr_core::engine::EngineOutput{std::nullopt, {{"taibaozheng_number", "12345678"}}, DocType::Taibaozheng};
  }
  std::vector<std::pair<bool, std::uint64_t>> calls() {
    std::lock_guard<std::mutex> g(mutex_);
    return calls_;
  }

 private:
  const std::atomic<bool>& oversized_held_;
  std::mutex mutex_;
  std::vector<std::pair<bool, std::uint64_t>> calls_;
};

TEST(DecodeBudget, EngineReadingsTakeTheirShareAndWaitWhileAPhotoLargerThanTheBudgetIsPreprocessed) {
  std::atomic<bool> oversized_held{true};
  DecodeBudget::Grant oversized = full_size_photo_budget().acquire(FULL_SIZE_PHOTO_BUDGET_BYTES + 1);
  auto engine = std::make_shared<BudgetWatchingEngine>(oversized_held);
  AppHandle app(DesktopServices{});
  ProcessingJob job;
  job.app = &app;
  job.project_id = "p";
  job.image_paths = {"/p/images/a.jpg", "/p/images/b.jpg"};
  job.total = 2;
  job.primary_engine = engine;
  job.preprocess = [](const fs::path& photo) -> std::optional<PreprocessedImage> {
    return PreprocessedImage{working_file_path(photo, "tmp.jpg"), working_file_path(photo, "pp.jpg"),
                             vxr_core::preprocess::DocClass::TaibaoZheng, 0.5f};
  };
  job.map_row = [](auto, const auto& fields, const auto&, const std::string&) {
    return ResultRow(fields.begin(), fields.end());
  };
  job.merge_rows = [](const std::vector<ResultRow>&) { return vxr_core::Status{}; };
  auto run = std::async(std::launch::async, [job = std::move(job)]() mutable { run_processing_job(std::move(job)); });
  // Both photos are prepared at once; their readings wait for the oversized photo.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_TRUE(engine->calls().empty());
  oversized_held = false;
  oversized.release();
  run.get();
  const auto calls = engine->calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& [held, in_use] : calls) {
    EXPECT_FALSE(held);
    EXPECT_EQ(in_use, ENGINE_READING_BYTES);  // the reading's own share, nothing else
  }
  EXPECT_EQ(full_size_photo_budget().in_use(), 0u);
}

}  // namespace
}  // namespace zelvor_app
