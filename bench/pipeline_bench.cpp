// A whole recognition run over a project of N drawn passport pages with the real models:
// images per second, mean milliseconds per image split into preprocessing, engine and merge,
// the second readings without the enhancement chain (how many images took one and what it cost
// per such image), and the peak resident memory of the process. Every fourth page is drawn
// without its zone, so it takes the second reading (which finds no zone either).
//
// usage: pipeline_bench [N]   (default 6; models from $VXR_PPOCR_DIR)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/ppocr_engine.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "processing/start.h"
#include "project/project_folders.h"
#include "project/random_source.h"
#include "project/scrambled_store.h"
#include "kardelo_test/temp_dir.h"
#include "recognition/mapping.h"
#include "support/documents.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Totals {
  std::atomic<long long> preprocess_us{0}, engine_us{0}, merge_us{0};
  std::atomic<long long> plain_preprocess_us{0}, plain_engine_us{0};
  std::atomic<int> plain_images{0}, plain_readings{0};
};

bool is_plain_image(const std::string& path) { return path.ends_with(zelvor_app::PLAIN_WORKING_IMAGE_EXTENSION); }

class TimedEngine : public vxr_core::engine::RecognitionEngine {
 public:
  TimedEngine(std::shared_ptr<RecognitionEngine> inner, Totals& t) : inner_(std::move(inner)), t_(t) {}
  vxr_core::engine::EngineResult recognize(const std::string& a, const std::string& b, std::uint8_t c, float d,
                                           std::uint8_t e) override {
    const auto start = Clock::now();
    auto r = inner_->recognize(a, b, c, d, e);
    const auto us = static_cast<long long>(ms_since(start) * 1000);
    if (is_plain_image(a)) {
      t_.plain_engine_us += us;
      ++t_.plain_readings;
    } else {
      t_.engine_us += us;
    }
    return r;
  }

 private:
  std::shared_ptr<RecognitionEngine> inner_;
  Totals& t_;
};

}  // namespace

int main(int argc, char** argv) {
  vxr_core::engine::ppocr::prepare_ort_environment();  // before any thread starts
  const int n = argc > 1 ? std::atoi(argv[1]) : 6;
  const char* models = std::getenv("VXR_PPOCR_DIR");
  if (!models) {
    std::fprintf(stderr, "VXR_PPOCR_DIR is not set (source the dependency env.sh)\n");
    return 1;
  }
  const kardelo_test::TempDir tmp("kardelo-bench");  // removed on every way out
  const fs::path& root = tmp.path();
  auto project = vxr_core::project::create_project_folder(root, "bench", vxr_core::project::system_clock_source(),
                                                          vxr_core::project::system_random());
  if (!project.ok()) {
    std::fprintf(stderr, "%s\n", project.message().c_str());
    return 1;
  }
  const fs::path images = root / project->id / "images";
  fs::create_directories(images);
  std::vector<fs::path> photos;
  for (int i = 0; i < n; ++i) {
    kardelo_test::Person p{"LIN", "MEI LING", "林美玲", "3123456" + std::to_string(10 + i), "850715", 'F', "320308",
                           "A1234567" + std::to_string(10 + i)};
    const fs::path photo = images / ("bench" + std::to_string(i) + ".jpg");
    const cv::Mat page = i % 4 == 3 ? kardelo_test::without_zone(kardelo_test::passport_page_of(p, i % 7))
                                    : kardelo_test::passport_page_of(p, i % 7);
    (void)vxr_core::project::write_encrypted(photo, kardelo_test::jpeg_of(page));
    photos.push_back(photo);
  }

  auto engine = vxr_core::engine::ppocr::PpocrEngine::load(models);
  if (!engine.ok()) {
    std::fprintf(stderr, "%s\n", engine.message().c_str());
    return 1;
  }
  zelvor_app::DesktopServices services;
  zelvor_app::AppHandle app(services);
  auto state = std::make_unique<zelvor_app::AppState>();
  state->projects_dir = root;
  state->data_dir = root;
  app.manage(std::move(state));

  Totals totals;
  zelvor_app::ProcessingJob job;
  job.app = &app;
  job.projects_dir = root;
  job.project_id = project->id;
  job.image_paths = photos;
  job.total = photos.size();
  job.primary_engine = std::make_shared<TimedEngine>(*engine, totals);
  job.preprocess = [&](const fs::path& photo) {
    const auto start = Clock::now();
    auto r = zelvor_app::preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
    totals.preprocess_us += static_cast<long long>(ms_since(start) * 1000);
    return r;
  };
  job.preprocess_plain = [&](const fs::path& photo) {
    const auto start = Clock::now();
    auto r = zelvor_app::preprocess_image_task(
        photo, zelvor_app::without_enhancement_chain(vxr_core::preprocess::PreprocessOptions{}),
        zelvor_app::PLAIN_WORKING_IMAGE_EXTENSION);
    totals.plain_preprocess_us += static_cast<long long>(ms_since(start) * 1000);
    ++totals.plain_images;
    return r;
  };
  job.map_row = [](auto type, const auto& fields, const auto& mrz, const std::string& name) {
    return zelvor_app::recognition::map_engine_output(type, zelvor_app::ResultRow(fields.begin(), fields.end()), mrz, name);
  };
  job.merge_rows = [&](const std::vector<zelvor_app::ResultRow>& rows) {
    const auto start = Clock::now();
    auto r = zelvor_app::merge_into_project(root, project->id, rows);
    totals.merge_us += static_cast<long long>(ms_since(start) * 1000);
    return r;
  };

  const auto start = Clock::now();
  zelvor_app::run_processing_job(std::move(job));
  const double wall_ms = ms_since(start);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("pipeline: %d images in %.0f ms: %.2f images/s\n", n, wall_ms, n * 1000.0 / wall_ms);
  std::printf("  mean per image: preprocessing %.0f ms (on the shared workers), engine %.0f ms, merge %.1f ms\n",
              totals.preprocess_us / 1000.0 / n, totals.engine_us / 1000.0 / n, totals.merge_us / 1000.0 / n);
  const int plain = totals.plain_images.load();
  std::printf("  second reading without the enhancement chain: %d of %d images (%d engine readings)", plain, n,
              totals.plain_readings.load());
  if (plain > 0) {
    std::printf(", per such image: preprocessing %.0f ms + engine %.0f ms", totals.plain_preprocess_us / 1000.0 / plain,
                totals.plain_engine_us / 1000.0 / plain);
  }
  std::printf("\n  peak resident memory: %.0f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
