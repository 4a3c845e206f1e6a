// A whole recognition run over a batch of document photos like those an office takes with a
// phone, with the real models, against the engine alone on the same photos.
//
// The benchmark draws its own batches, then for each runs, back to back, a whole recognition run
// of the batch and the PP-OCR engine alone (detection + recognition with the same settings, no
// preprocessing) over the same photos, each in a fresh process of its own so that each peak of
// resident memory is its own:
//   - the office batch: passport data pages and travel-permit cards photographed on a table at
//     12 MP, held sideways or upside down, flat-bed scans, a few low-resolution shots, a passport
//     page whose zone is out of frame;
//   - the large batch: 4000 px phone photos of passport pages and of an open passport (both
//     pages side by side), each with its zone out of frame, so every photo takes the second
//     reading and is preprocessed twice at full size;
//   - the giant batch (only when asked for): office photos with one 13000 × 13000 PNG scan of a
//     passport page among them, 483 MiB decoded at full size, more than the whole budget of
//     full-size working memory;
//   - the hostile batch: office photos with photos made to cost a decoder far more than they
//     weigh halfway among them (hostile_photos.h): six PNGs of 556 bytes whose text, palette or
//     calibration chunk declares 2 GiB, progressive JPEGs of 13000 × 13000 (4:4:4 and 4:2:0) whose
//     decoder keeps every coefficient of the image, and an interlaced 19800 × 19800 grey PNG.
// It prints, per batch, per repetition and as medians:
//   - machine, load average, threads (preprocessing workers and permits, runtime intra-op
//     threads), photos;
//   - the run's peak resident memory and time per photo, split into preprocessing, engine and
//     merge, with the second readings without the enhancement chain;
//   - the engine alone: time per photo and peak resident memory; the ratio of the two times;
//   - what is alive at the run's highest sampled resident size: the program and loaded models,
//     the decoded photos in preprocessing, the working image being read and its tensors, the
//     runtime's arena (measured in the engine-alone process), preprocessing's own copies (the
//     rest of the heap in use) and memory freed but kept by malloc.
//
// usage: pipeline_bench [--photos N] [--large-photos N] [--giant-photos N] [--hostile-photos N] [--runs R]
//        (default 48 office photos, 16 large ones, no giant batch, 8 office photos beside the
//        hostile ones, 3 runs; 0 photos leaves a batch out; models from $VXR_PPOCR_DIR)
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "batch.h"
#include "common/heap.h"
#include "decode/budget.h"
#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/ppocr_engine.h"
#include "hostile_photos.h"
#include "kardelo_test/machine.h"
#include "kardelo_test/temp_dir.h"
#include "processing/job.h"
#include "processing/preprocess_task.h"
#include "processing/start.h"
#include "project/project_folders.h"
#include "project/random_source.h"
#include "project/scrambled_store.h"
#include "recognition/mapping.h"
#include "start/huge_page_restart.h"
#include "support/documents.h"

extern char** environ;

namespace {

// Whether this process's malloc runs on huge pages, as the program's does.
bool huge_page_malloc = false;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double MIB = 1024.0 * 1024.0;
constexpr int DEFAULT_PHOTOS = 48;
constexpr int DEFAULT_LARGE_PHOTOS = 16;
constexpr int DEFAULT_GIANT_PHOTOS = 0;
constexpr int DEFAULT_HOSTILE_PHOTOS = 8;
// Sides of the hostile batch's progressive JPEGs and of its interlaced PNG.
constexpr std::uint16_t HOSTILE_JPEG_SIDE = 13000;
constexpr std::uint32_t HOSTILE_INTERLACED_SIDE = 19800;
// What the names of the hostile photos hold.
constexpr const char* HOSTILE_NAME = "-hostile-";
// Side of the giant batch's square PNG scan, and the standard deviation of its noise.
constexpr int GIANT_SIDE = 13000;
constexpr double GIANT_NOISE_SIGMA = 0.4;
constexpr int DEFAULT_RUNS = 3;
// Kinds of photo in the large batch, drawn in turn (the office batch's are bench_batch's).
constexpr int LARGE_PHOTO_KINDS = 4;
// Edge of the detection input: the engine scales the working image's longer side to this.
constexpr int DETECTION_SIDE = 960;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ---------------------------------------------------------------------------------------------
// Process figures

double resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long long size = 0, resident = 0;
  in >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// VmHWM, the process's peak resident size, in bytes.
double peak_resident_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  }
  return 0;
}

struct HeapFigures {
  double in_use = 0;     // allocated chunks, mmapped ones included
  double held_free = 0;  // freed chunks malloc keeps in its arenas
};

HeapFigures heap_figures() {
  const struct mallinfo2 m = ::mallinfo2();
  return {static_cast<double>(m.uordblks + m.hblkhd), static_cast<double>(m.fordblks)};
}

// Figures a child process hands back: one "key value" per line.
using Figures = std::map<std::string, double>;

void write_figures(const fs::path& path, const Figures& f) {
  std::ofstream out(path);
  for (const auto& [k, v] : f) out << k << ' ' << v << '\n';
}

Figures read_figures(const fs::path& path) {
  Figures f;
  std::ifstream in(path);
  std::string k;
  double v = 0;
  while (in >> k >> v) f[k] = v;
  return f;
}

// Runs this program again with `args`; answers whether it ended with status 0.
bool run_self(const std::vector<std::string>& args) {
  std::vector<std::string> all{"/proc/self/exe"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---------------------------------------------------------------------------------------------
// The large batch

// Large photo `i`: four kinds in turn, every one a passport page whose zone is out of frame.
bench_batch::Photo draw_large_photo(int i) {
  const kardelo_test::Person p = bench_batch::person(i);
  const std::string stem = "large" + std::to_string(100 + i);
  const std::uint64_t seed = 5000 + static_cast<std::uint64_t>(i);
  const cv::Scalar wood(60, 85, 115), dark(40, 40, 45);
  const cv::Mat page = kardelo_test::without_zone(kardelo_test::passport_page_of(p, i % 7));
  cv::Mat img;
  switch (i % LARGE_PHOTO_KINDS) {
    case 0:  // data page on the table, 4000 × 3000
      img = bench_batch::on_table(page, {4000, 3000}, 0.8, 2.0, 0.03, wood, 4, seed);
      break;
    case 1:  // the same held sideways: 3000 × 4000
      img = fixtures::turned(bench_batch::on_table(page, {4000, 3000}, 0.8, -1.5, 0.03, dark, 4, seed), 1);
      break;
    case 2: {  // the open passport: the page above the data page and the data page, side by side
      cv::Mat upper(page.size(), page.type(), cv::Scalar(226, 232, 238));
      fixtures::TextPainter sans(fixtures::NOTO_SANS);
      sans.draw(upper, "VISAS  簽證", cv::Point(80, 120), 44);
      cv::Mat open;
      cv::hconcat(upper, page, open);
      img = bench_batch::on_table(open, {4000, 3000}, 0.9, 1.0, 0.03, wood, 4, seed);
      break;
    }
    default:  // upside down, 4000 × 3000
      img = fixtures::turned(bench_batch::on_table(page, {4000, 3000}, 0.78, -2.0, 0.04, dark, 4, seed), 2);
      break;
  }
  std::vector<unsigned char> buf;
  cv::imencode(".jpg", img, buf, {cv::IMWRITE_JPEG_QUALITY, 92});
  return {stem + ".jpg", std::string(buf.begin(), buf.end())};
}

std::vector<fs::path> batch_files(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir / "batch")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------------------------------------
// The giant batch

// A flat-bed scan of a passport page at about 1200 dpi, GIANT_SIDE px square, as PNG: the page
// fills 55 % of the side, tilted a little, with the scanner's faint noise, light enough that the
// file stays within what the desktop import accepts (MAX_UPLOAD_FILE_BYTES). Drawn in bands of
// rows so that only the canvas itself is held at full size.
bench_batch::Photo draw_giant_photo(int i) {
  const cv::Mat page = kardelo_test::passport_page_of(bench_batch::person(i), i % 7);
  cv::Mat canvas(GIANT_SIDE, GIANT_SIDE, CV_8UC3, cv::Scalar(246, 246, 246));
  const double scale = 0.55 * GIANT_SIDE / std::max(page.cols, page.rows);
  cv::Mat to_canvas = cv::getRotationMatrix2D(cv::Point2f(page.cols / 2.0f, page.rows / 2.0f), 0.7, scale);
  to_canvas.at<double>(0, 2) += GIANT_SIDE / 2.0 - page.cols / 2.0;
  to_canvas.at<double>(1, 2) += GIANT_SIDE / 2.0 - page.rows / 2.0;
  constexpr int BAND = 1000;
  cv::RNG rng(9000 + static_cast<std::uint64_t>(i));
  for (int y = 0; y < GIANT_SIDE; y += BAND) {
    cv::Mat band = canvas.rowRange(y, std::min(y + BAND, GIANT_SIDE));
    cv::Mat shifted = to_canvas.clone();
    shifted.at<double>(1, 2) -= y;
    cv::warpAffine(page, band, shifted, band.size(), cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
    cv::Mat noise(band.size(), CV_16SC3), wide;
    rng.fill(noise, cv::RNG::NORMAL, 0, GIANT_NOISE_SIGMA);
    band.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(band, CV_8UC3);
  }
  std::vector<unsigned char> buf;
  cv::imencode(".png", canvas, buf, {cv::IMWRITE_PNG_COMPRESSION, 3});
  return {"giant" + std::to_string(100 + i) + ".png", std::string(buf.begin(), buf.end())};
}

// The hostile photos, named to sort after office photo `i`.
std::vector<bench_batch::Photo> hostile_photos_after(int i) {
  const std::string stem = "photo" + std::to_string(100 + i) + HOSTILE_NAME;
  std::vector<bench_batch::Photo> photos;
  for (const std::string& type : hostile_photos::runaway_chunk_types()) {
    photos.push_back({stem + "chunk-" + type + ".png", hostile_photos::png_with_runaway_chunk(type)});
  }
  photos.push_back({stem + "progressive-444.jpg", hostile_photos::progressive_jpeg_declaring(HOSTILE_JPEG_SIDE, true)});
  photos.push_back(
      {stem + "progressive-420.jpg", hostile_photos::progressive_jpeg_declaring(HOSTILE_JPEG_SIDE, false)});
  photos.push_back({stem + "interlaced.png",
                    hostile_photos::interlaced_black_png(HOSTILE_INTERLACED_SIDE, HOSTILE_INTERLACED_SIDE)});
  return photos;
}

// The batches by name: "office", "large", "giant" (office photos with the giant scan halfway) or
// "hostile" (office photos with the hostile ones halfway).
int generate(const fs::path& dir, int n, const std::string& kind) {
  fs::create_directories(dir / "batch");
  long long bytes = 0;
  int long_sides[2] = {1 << 30, 0};
  const bool large = kind == "large";
  if (kind == "hostile") {
    long long hostile_bytes = 0;
    const std::vector<bench_batch::Photo> hostile = hostile_photos_after(n / 2);
    for (const bench_batch::Photo& photo : hostile) {
      std::ofstream(dir / "batch" / photo.name, std::ios::binary) << photo.bytes;
      hostile_bytes += static_cast<long long>(photo.bytes.size());
    }
    std::printf("hostile photos: %zu (%.1f KiB of files)\n", hostile.size(), hostile_bytes / 1024.0);
  }
  for (int i = 0; i < n; ++i) {
    const bool giant = kind == "giant" && i == n / 2;
    const bench_batch::Photo photo =
        giant ? draw_giant_photo(i) : (large ? draw_large_photo(i) : bench_batch::draw_photo(i));
    std::ofstream(dir / "batch" / photo.name, std::ios::binary) << photo.bytes;
    bytes += static_cast<long long>(photo.bytes.size());
    const cv::Mat header =
        cv::imdecode(std::vector<unsigned char>(photo.bytes.begin(), photo.bytes.end()), cv::IMREAD_REDUCED_COLOR_8);
    const int side = 8 * std::max(header.cols, header.rows);
    long_sides[0] = std::min(long_sides[0], side);
    long_sides[1] = std::max(long_sides[1], side);
  }
  std::printf("%s batch: %d photos (%.1f MiB of files, longer sides about %d to %d px)\n", kind.c_str(), n, bytes / MIB,
              long_sides[0], long_sides[1]);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The whole run

// What the run is doing, for the look at the peak.
struct Activity {
  std::mutex mutex;
  int preprocessing = 0;
  double file_bytes = 0;  // their files, read whole into memory
  bool engine_busy = false;
  double engine_image_bytes = 0;   // decoded working image the engine is reading
  double engine_tensor_bytes = 0;  // its detection input and output
};

struct Totals {
  std::atomic<long long> preprocess_us{0}, engine_us{0}, merge_us{0};
  std::atomic<long long> plain_preprocess_us{0}, plain_engine_us{0};
  std::atomic<int> plain_images{0}, plain_readings{0};
  std::atomic<int> turned_images{0};  // photos preprocessed again turned (each turn counted)
};

bool is_plain_image(const std::string& path) { return path.ends_with(zelvor_app::PLAIN_WORKING_IMAGE_EXTENSION); }

class TimedEngine : public vxr_core::engine::RecognitionEngine {
 public:
  TimedEngine(std::shared_ptr<RecognitionEngine> inner, Totals& t, Activity& a)
      : inner_(std::move(inner)), t_(t), a_(a) {}
  vxr_core::engine::EngineResult recognize(const std::string& image, const std::string& second, std::uint8_t type,
                                           float confidence, std::uint8_t forced) override {
    const cv::Size size = image_size(image);
    {
      std::lock_guard g(a_.mutex);
      a_.engine_busy = true;
      a_.engine_image_bytes = 3.0 * size.area();
      const double f = static_cast<double>(DETECTION_SIDE) / std::max({size.width, size.height, 1});
      const double det_area = std::ceil(size.width * f / 32) * 32 * std::ceil(size.height * f / 32) * 32;
      a_.engine_tensor_bytes = det_area * 4 * 4;  // 3 input planes + 1 probability map, 32-bit floats
    }
    const auto start = Clock::now();
    auto r = inner_->recognize(image, second, type, confidence, forced);
    const auto us = static_cast<long long>(ms_since(start) * 1000);
    {
      std::lock_guard g(a_.mutex);
      a_.engine_busy = false;
      a_.engine_image_bytes = a_.engine_tensor_bytes = 0;
    }
    if (is_plain_image(image)) {
      t_.plain_engine_us += us;
      ++t_.plain_readings;
    } else {
      t_.engine_us += us;
    }
    return r;
  }

 private:
  // Width and height from a JPEG's frame header (the working images are JPEGs); 0 × 0 when
  // none is found.
  static cv::Size image_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b(1 << 16, '\0');
    in.read(b.data(), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<std::size_t>(in.gcount()));
    const auto* p = reinterpret_cast<const unsigned char*>(b.data());
    for (std::size_t i = 2; i + 9 < b.size();) {
      if (p[i] != 0xFF) break;
      const unsigned char m = p[i + 1];
      if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
        return {(p[i + 7] << 8) | p[i + 8], (p[i + 5] << 8) | p[i + 6]};
      }
      i += 2 + ((p[i + 2] << 8) | p[i + 3]);
    }
    return {0, 0};
  }

  std::shared_ptr<RecognitionEngine> inner_;
  Totals& t_;
  Activity& a_;
};

// Samples the resident size while the run goes on; at each new high it notes what the run is
// doing and how the heap stands.
class PeakWatcher {
 public:
  explicit PeakWatcher(Activity& a) : a_(a), thread_([this] { watch(); }) {}
  ~PeakWatcher() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  double rss = 0, seconds = 0;
  HeapFigures heap;
  int preprocessing = 0;
  double decoded = 0, files = 0, engine_image = 0, engine_tensors = 0;
  bool engine_busy = false;

 private:
  void watch() {
    const auto start = Clock::now();
    double noted = 0;
    while (!stop_) {
      const double now = resident_bytes();
      if (now > noted + MIB) {
        noted = now;
        const HeapFigures h = heap_figures();
        std::lock_guard g(a_.mutex);
        rss = now;
        seconds = ms_since(start) / 1000.0;
        heap = h;
        preprocessing = a_.preprocessing;
        // Photos waiting for the full-size budget have not been decoded yet: count what the
        // budget has granted.
        decoded = static_cast<double>(vxr_core::decode::full_size_photo_budget().in_use());
        files = a_.file_bytes;
        engine_busy = a_.engine_busy;
        engine_image = a_.engine_image_bytes;
        engine_tensors = a_.engine_tensor_bytes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Activity& a_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int whole_run(const fs::path& dir, const fs::path& out) {
  const char* models = std::getenv("VXR_PPOCR_DIR");
  const fs::path root = dir / ("run-" + std::to_string(::getpid()));
  fs::create_directories(root);
  auto project = vxr_core::project::create_project_folder(root, "bench", vxr_core::project::system_clock_source(),
                                                          vxr_core::project::system_random());
  if (!project.ok()) {
    std::fprintf(stderr, "%s\n", project.message().c_str());
    return 1;
  }
  const fs::path images = root / project->id / "images";
  fs::create_directories(images);
  std::vector<fs::path> photos;
  std::map<fs::path, double> file_sizes;
  {
    for (const fs::path& f : batch_files(dir)) {
      std::ifstream in(f, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const fs::path photo = images / f.filename();
      if (auto w = vxr_core::project::write_encrypted(photo, bytes); !w) {
        std::fprintf(stderr, "%s\n", w.message().c_str());
        return 1;
      }
      photos.push_back(photo);
      file_sizes[photo] = static_cast<double>(bytes.size());
    }
  }
  const int n = static_cast<int>(photos.size());
  ::malloc_trim(0);  // the copying above is not part of the run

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
  Activity activity;
  auto timed_preprocess = [&](const fs::path& photo, const vxr_core::preprocess::PreprocessOptions& options,
                              const std::string& extension, std::atomic<long long>& us,
                              std::optional<zelvor_app::PageTurn> turn = std::nullopt) {
    const double file = file_sizes.at(photo);
    {
      std::lock_guard g(activity.mutex);
      ++activity.preprocessing;
      activity.file_bytes += file;
    }
    const auto start = Clock::now();
    auto r = zelvor_app::preprocess_image_task(photo, options, extension, turn);
    us += static_cast<long long>(ms_since(start) * 1000);
    std::lock_guard g(activity.mutex);
    --activity.preprocessing;
    activity.file_bytes -= file;
    return r;
  };

  zelvor_app::ProcessingJob job;
  job.app = &app;
  job.projects_dir = root;
  job.project_id = project->id;
  job.image_paths = photos;
  job.total = photos.size();
  job.primary_engine = std::make_shared<TimedEngine>(*engine, totals, activity);
  job.preprocess = [&](const fs::path& photo) {
    return timed_preprocess(photo, vxr_core::preprocess::PreprocessOptions{}, "pp.jpg", totals.preprocess_us);
  };
  job.preprocess_plain = [&](const fs::path& photo) {
    ++totals.plain_images;
    return timed_preprocess(photo, zelvor_app::without_enhancement_chain(vxr_core::preprocess::PreprocessOptions{}),
                            zelvor_app::PLAIN_WORKING_IMAGE_EXTENSION, totals.plain_preprocess_us);
  };
  job.preprocess_turned = [&](const fs::path& photo, zelvor_app::PageTurn turn) {
    ++totals.turned_images;
    return timed_preprocess(photo, vxr_core::preprocess::PreprocessOptions{},
                            zelvor_app::TURNED_PREPROCESSED_IMAGE_EXTENSION, totals.preprocess_us, turn);
  };
  job.map_row = [](auto type, const auto& fields, const auto& mrz, const std::string& name) {
    return zelvor_app::recognition::map_engine_output(type, zelvor_app::ResultRow(fields.begin(), fields.end()), mrz,
                                                      name);
  };
  job.merge_rows = [&](const std::vector<zelvor_app::ResultRow>& rows) {
    const auto start = Clock::now();
    auto r = zelvor_app::merge_into_project(root, project->id, rows);
    totals.merge_us += static_cast<long long>(ms_since(start) * 1000);
    return r;
  };

  const double base_rss = resident_bytes();
  const HeapFigures base_heap = heap_figures();
  PeakWatcher watcher(activity);
  const auto start = Clock::now();
  zelvor_app::run_processing_job(std::move(job));
  const double wall_ms = ms_since(start);
  watcher.stop();
  // Every photo has ended and the engine is still loaded: what the heap holds beyond its start
  // is what the engine keeps between readings (the runtime's arenas) and the rows.
  const HeapFigures after = heap_figures();

  Figures f;
  f["photos"] = n;
  f["wall_ms"] = wall_ms;
  f["peak_rss"] = peak_resident_bytes();
  f["base_rss"] = base_rss;
  f["base_heap"] = base_heap.in_use;
  f["preprocess_ms"] = totals.preprocess_us / 1000.0;
  f["engine_ms"] = totals.engine_us / 1000.0;
  f["merge_ms"] = totals.merge_us / 1000.0;
  f["plain_images"] = totals.plain_images;
  f["plain_readings"] = totals.plain_readings;
  f["turned_images"] = totals.turned_images;
  f["plain_preprocess_ms"] = totals.plain_preprocess_us / 1000.0;
  f["plain_engine_ms"] = totals.plain_engine_us / 1000.0;
  f["kept_after_run"] = std::max(0.0, after.in_use - base_heap.in_use);
  f["at_peak_rss"] = watcher.rss;
  f["at_peak_s"] = watcher.seconds;
  f["at_peak_heap_in_use"] = watcher.heap.in_use;
  f["at_peak_heap_held_free"] = watcher.heap.held_free;
  f["at_peak_preprocessing"] = watcher.preprocessing;
  f["at_peak_decoded"] = watcher.decoded;
  f["at_peak_files"] = watcher.files;
  f["at_peak_engine_busy"] = watcher.engine_busy;
  f["at_peak_engine_image"] = watcher.engine_image;
  f["at_peak_engine_tensors"] = watcher.engine_tensors;
  write_figures(out, f);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The engine alone

int engine_alone(const fs::path& dir, const fs::path& out) {
  const char* models = std::getenv("VXR_PPOCR_DIR");
  // The engine alone reads the photos a camera makes: it decodes them as they are stored, and a
  // hostile photo is there only for the decoding of the whole run.
  std::vector<fs::path> files;
  for (const fs::path& f : batch_files(dir)) {
    if (f.filename().string().find(HOSTILE_NAME) == std::string::npos) files.push_back(f);
  }
  auto engine = vxr_core::engine::ppocr::PpocrEngine::load(models);
  if (!engine.ok()) {
    std::fprintf(stderr, "%s\n", engine.message().c_str());
    return 1;
  }
  const double base_rss = resident_bytes();
  const HeapFigures base_heap = heap_figures();
  const auto start = Clock::now();
  for (const fs::path& f : files) {
    (void)(*engine)->recognize(f.string(), f.string(), 2, 0.0f, 4);
  }
  const double wall_ms = ms_since(start);
  const HeapFigures after = heap_figures();
  Figures fig;
  fig["photos"] = static_cast<double>(files.size());
  fig["wall_ms"] = wall_ms;
  fig["peak_rss"] = peak_resident_bytes();
  fig["base_rss"] = base_rss;
  // What the engine keeps once every reading has ended: the runtime's arenas, grown to the
  // largest tensors seen.
  fig["arena"] = std::max(0.0, after.in_use - base_heap.in_use);
  write_figures(out, fig);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: batch, repetitions, report

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void print_run(int rep, const Figures& r, const Figures& e) {
  const double n = r.at("photos");
  const double run_pp = r.at("wall_ms") / n, engine_pp = e.at("wall_ms") / e.at("photos");
  std::printf(
      "run %d: whole run %.0f ms per photo, peak resident %.0f MiB | engine alone %.0f ms per photo, peak "
      "resident %.0f MiB | ratio %.2f\n",
      rep, run_pp, r.at("peak_rss") / MIB, engine_pp, e.at("peak_rss") / MIB, run_pp / engine_pp);
  std::printf(
      "  whole run: %.0f ms for %.0f photos; mean per photo: preprocessing %.0f ms (on the workers), engine %.0f "
      "ms, merge %.1f ms; engine idle %.0f%% of the run\n",
      r.at("wall_ms"), n, r.at("preprocess_ms") / n, r.at("engine_ms") / n, r.at("merge_ms") / n,
      100.0 * std::max(0.0, 1.0 - (r.at("engine_ms") + r.at("plain_engine_ms")) / r.at("wall_ms")));
  const double plain = r.at("plain_images");
  std::printf("  second reading without the enhancement chain: %.0f of %.0f photos (%.0f engine readings)", plain, n,
              r.at("plain_readings"));
  if (plain > 0) {
    std::printf(", per such photo: preprocessing %.0f ms + engine %.0f ms", r.at("plain_preprocess_ms") / plain,
                r.at("plain_engine_ms") / plain);
  }
  std::printf("\n  photos preprocessed again turned a quarter (each turn counted): %.0f\n", r.at("turned_images"));
  // What is alive at the highest sampled resident size of the run.
  const double in_use_growth = r.at("at_peak_heap_in_use") - r.at("base_heap");
  const double engine_part = r.at("at_peak_engine_image") + r.at("at_peak_engine_tensors");
  const double arena = r.at("kept_after_run");
  const double rest = in_use_growth - r.at("at_peak_decoded") - r.at("at_peak_files") - engine_part - arena;
  std::printf("  at the run's highest sample (%.0f MiB resident, %.1f s in):\n", r.at("at_peak_rss") / MIB,
              r.at("at_peak_s"));
  std::printf("    %7.0f MiB  program, libraries and loaded models (before the run)\n", r.at("base_rss") / MIB);
  std::printf("    %7.0f MiB  decoded photos at full size (exact sizes; %.0f photos in preprocessing)\n",
              r.at("at_peak_decoded") / MIB, r.at("at_peak_preprocessing"));
  std::printf("    %7.0f MiB  their files read whole (exact sizes)\n", r.at("at_peak_files") / MIB);
  std::printf("    %7.0f MiB  working image the engine reads and its detection tensors (%s, estimate)\n",
              engine_part / MIB, r.at("at_peak_engine_busy") > 0 ? "engine busy" : "engine idle");
  std::printf("    %7.0f MiB  ONNX Runtime arenas (heap the engine still holds after the run)\n", arena / MIB);
  std::printf(
      "    %7.0f MiB  preprocessing's step copies, the engine's other tensors and the rest of the heap in use\n",
      rest / MIB);
  std::printf("    %7.0f MiB  freed but kept by malloc in its arenas (resident or not)\n",
              r.at("at_peak_heap_held_free") / MIB);
  std::printf("  engine alone: heap it still holds after the batch (the runtime's arenas) %.0f MiB\n",
              e.at("arena") / MIB);
}

struct BatchMedians {
  double run_pp = 0, run_peak = 0, engine_pp = 0, engine_peak = 0;
  bool ok = false;
};

// Draws one batch into `dir` and runs its repetitions; prints them and their medians.
BatchMedians run_batch(const fs::path& dir, const char* name, int photos, int runs) {
  BatchMedians m;
  if (!run_self({"--generate", dir.string(), std::to_string(photos), name})) {
    std::fprintf(stderr, "drawing the %s batch failed\n", name);
    return m;
  }
  std::vector<double> run_pp, engine_pp, run_peak, engine_peak;
  for (int rep = 1; rep <= runs; ++rep) {
    const fs::path run_out = dir / ("run" + std::to_string(rep));
    const fs::path engine_out = dir / ("engine" + std::to_string(rep));
    std::printf("load average before %s run %d: %s\n", name, rep, kardelo_test::load_average().c_str());
    if (!run_self({"--run", dir.string(), run_out.string()}) ||
        !run_self({"--engine", dir.string(), engine_out.string()})) {
      std::fprintf(stderr, "%s repetition %d failed\n", name, rep);
      return m;
    }
    const Figures r = read_figures(run_out), e = read_figures(engine_out);
    std::printf("%s ", name);
    print_run(rep, r, e);
    run_pp.push_back(r.at("wall_ms") / r.at("photos"));
    engine_pp.push_back(e.at("wall_ms") / e.at("photos"));
    run_peak.push_back(r.at("peak_rss") / MIB);
    engine_peak.push_back(e.at("peak_rss") / MIB);
  }
  m = {median(run_pp), median(run_peak), median(engine_pp), median(engine_peak), true};
  std::printf(
      "%s batch, median of %zu: whole run %.0f ms per photo, peak resident %.0f MiB; engine alone %.0f ms per "
      "photo, peak resident %.0f MiB; ratio %.2f\n",
      name, run_pp.size(), m.run_pp, m.run_peak, m.engine_pp, m.engine_peak, m.run_pp / m.engine_pp);
  return m;
}

int parent(int photos, int large_photos, int giant_photos, int hostile_photos, int runs) {
  if (!std::getenv("VXR_PPOCR_DIR")) {
    std::fprintf(stderr, "VXR_PPOCR_DIR is not set (source the dependency env.sh)\n");
    return 1;
  }
  const kardelo_test::TempDir tmp("kardelo-pipeline-bench");  // removed on every way out
  std::printf("pipeline benchmark: a whole recognition run against the engine alone\n");
  std::printf("machine: %s, %u logical processors; load average %s\n", kardelo_test::cpu_model().c_str(),
              std::thread::hardware_concurrency(), kardelo_test::load_average().c_str());
  {
    std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string kernel;
    std::getline(thp, kernel);
    std::printf(
        "malloc: %d arena, blocks of %zu MiB or more mapped alone; images of that size mapped with huge "
        "pages; runtime's CPU arena in blocks of %zu MiB or more; heap on huge pages (%s=1): %s; kernel "
        "transparent huge pages: %s\n",
        vxr_core::MALLOC_ARENAS, vxr_core::LARGE_BLOCK_BYTES >> 20,
        vxr_core::engine::ppocr::ORT_ARENA_BLOCK_BYTES >> 20, kardelo::start::HUGE_PAGE_MALLOC_TUNABLE,
        huge_page_malloc ? "yes" : "no", kernel.empty() ? "unknown" : kernel.c_str());
  }
  std::printf(
      "threads: preprocessing workers %u at niceness +%d, photos preprocessed at once %llu, runtime intra-op threads "
      "%d\n",
      zelvor_app::PREPROCESS_WORKERS, zelvor_app::PREPROCESS_NICENESS,
      static_cast<unsigned long long>(zelvor_app::preprocess_permits(std::thread::hardware_concurrency())),
      vxr_core::engine::ppocr::ort_intra_op_threads());
  std::printf("full-size working images: at most %.0f MiB at once across every run\n",
              static_cast<double>(vxr_core::decode::FULL_SIZE_PHOTO_BUDGET_BYTES) / MIB);
  const struct {
    const char* name;
    int photos;
  } batches[] = {{"office", photos}, {"large", large_photos}, {"giant", giant_photos}, {"hostile", hostile_photos}};
  std::vector<std::pair<const char*, BatchMedians>> done;
  for (const auto& b : batches) {
    if (b.photos <= 0) continue;
    fs::create_directories(tmp.path() / b.name);
    const BatchMedians m = run_batch(tmp.path() / b.name, b.name, b.photos, runs);
    if (!m.ok) return 1;
    done.emplace_back(b.name, m);
  }
  std::printf("peak resident of a whole run (target: <= 600 MiB on any batch):");
  for (std::size_t i = 0; i < done.size(); ++i) {
    std::printf("%s %s batch %.0f MiB", i ? "," : "", done[i].first, done[i].second.run_peak);
  }
  std::printf("\nload average at the end: %s\n", kardelo_test::load_average().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the kardelo launcher does: started again with malloc on huge pages (each spawned run too).
  huge_page_malloc = kardelo::start::start_with_huge_page_malloc(kardelo::start::running_program_path(), argv);
  vxr_core::engine::ppocr::prepare_ort_environment();  // before any thread starts
  vxr_core::tune_malloc_for_photos();                  // as the program does at start-up
  vxr_core::use_huge_pages_for_large_images();         // as the program does at start-up
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--generate") return generate(args[1], std::atoi(args[2].c_str()), args[3]);
  if (args.size() == 3 && args[0] == "--run") return whole_run(args[1], args[2]);
  if (args.size() == 3 && args[0] == "--engine") return engine_alone(args[1], args[2]);
  int photos = DEFAULT_PHOTOS, large_photos = DEFAULT_LARGE_PHOTOS, giant_photos = DEFAULT_GIANT_PHOTOS,
      hostile_photos = DEFAULT_HOSTILE_PHOTOS, runs = DEFAULT_RUNS;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--photos")
      photos = std::max(0, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--large-photos")
      large_photos = std::max(0, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--giant-photos")
      giant_photos = std::max(0, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--hostile-photos")
      hostile_photos = std::max(0, std::atoi(args[i + 1].c_str()));
    else if (args[i] == "--runs")
      runs = std::max(1, std::atoi(args[i + 1].c_str()));
  }
  return parent(photos, large_photos, giant_photos, hostile_photos, runs);
}
