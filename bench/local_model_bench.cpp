// Local-model benchmark: the time to load a model with its projector, the image-encode and
// generation speed of one inference worker (tokens per second), and the peak resident memory.
//
// Usage: local_model_bench [--threads N] [--tokens N] [--image PATH] [--data DIR]
// Always measures the tiny test model ($TINY_VLM_MODEL, $TINY_VLM_MMPROJ). When DIR (default
// $XDG_DATA_HOME or ~/.local/share, joined with com.zelvor.desktop) holds the downloaded
// catalogue model in local_models/qwen3-vl-2b-q8, that model is measured too. Without --image a
// 1000 × 700 test page is drawn. The worker runs with N threads (default: llama.cpp's default of
// 4), answers are capped at --tokens (default 2048) tokens, and the sampler is "baseline".
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "inference/local_model.h"
#include "inference/session.h"
#include "inference/session_pool.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app;
using namespace zelvor_app::inference;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string cpu_model() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

int parse_int(const char* text, int fallback) {
  int value = fallback;
  std::from_chars(text, text + std::strlen(text), value);
  return value;
}

fs::path test_page(const fs::path& dir) {
  cv::Mat page(700, 1000, CV_8UC3, cv::Scalar(232, 238, 242));
  cv::putText(page, "REPUBLIC OF CHINA  PASSPORT", {60, 80}, cv::FONT_HERSHEY_SIMPLEX, 1.4, {40, 40, 40}, 3);
  cv::putText(page, "Surname LIN   Given names MEI LING", {60, 200}, cv::FONT_HERSHEY_SIMPLEX, 1.0, {40, 40, 40}, 2);
  cv::putText(page, "P<TWNLIN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<", {40, 560}, cv::FONT_HERSHEY_PLAIN, 1.6, {0, 0, 0}, 2);
  cv::putText(page, "3123456784TWN8507154F3203083A123456789<<<<06", {40, 610}, cv::FONT_HERSHEY_PLAIN, 1.6, {0, 0, 0}, 2);
  const fs::path path = dir / "local_model_bench_page.jpg";
  cv::imwrite(path.string(), page);
  return path;
}

void measure(const char* label, const fs::path& weights, const fs::path& projector, const fs::path& image,
             int threads, int max_tokens) {
  std::printf("\n== %s\n   weights %s\n   projector %s\n", label, weights.c_str(), projector.c_str());
  const auto started = std::chrono::steady_clock::now();
  auto model = load_model_files(weights, projector);
  const double load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!model.ok()) {
    std::printf("   load failed: %s\n", model.message().c_str());
    return;
  }
  std::printf("   load: %.2f s (weights, projector and its warm-up)\n", load_s);

  std::mutex mutex;
  std::vector<JobTrace> traces;
  auto pool = LocalSessionPoolHandle::create_with_body({*model}, [&](std::shared_ptr<LocalModel> m, JobReceiver jobs) {
    SessionOptions options;
    options.n_threads = threads;
    options.max_generated_tokens = max_tokens;
    options.on_job_end = [&](const JobTrace& t) {
      std::lock_guard<std::mutex> g(mutex);
      traces.push_back(t);
    };
    run_inference_worker(std::move(m), std::move(jobs), options);
  });
  if (!pool.ok()) {
    std::printf("   pool failed: %s\n", pool.message().c_str());
    return;
  }
  const std::string prompt =
      "Read the data page of this passport. Answer with one JSON object only with the keys chinese_name, "
      "english_name, sex, date_of_birth, passport_number.";
  for (const char* pass : {"first request (image evaluated)", "second request (image reused)"}) {
    const InferenceReply reply = pool->infer(image, prompt);
    JobTrace t;
    {
      std::lock_guard<std::mutex> g(mutex);
      t = traces.back();
    }
    std::printf("   %s: %s\n", pass,
                std::holds_alternative<std::string>(reply) ? "answered" : std::get<EngineError>(reply).display().c_str());
    if (t.image_evaluated) {
      std::printf("     image: %d tokens (with the text before it) in %.3f s = %.1f tok/s\n", t.image_tokens,
                  t.image_seconds, t.image_tokens / std::max(t.image_seconds, 1e-9));
    }
    std::printf("     prompt: %d tokens in %.3f s = %.1f tok/s\n", t.prompt_tokens, t.prompt_seconds,
                t.prompt_tokens / std::max(t.prompt_seconds, 1e-9));
    std::printf("     generation: %d tokens in %.3f s = %.1f tok/s\n", t.generated_tokens, t.generation_seconds,
                t.generated_tokens / std::max(t.generation_seconds, 1e-9));
  }
  std::printf("   peak resident memory so far: %.1f MiB\n", peak_rss_mib());
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 0;
  int max_tokens = MAX_GENERATED_TOKENS;
  fs::path image;
  fs::path data;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    data = fs::path(xdg) / "com.zelvor.desktop";
  } else if (const char* home = std::getenv("HOME")) {
    data = fs::path(home) / ".local" / "share" / "com.zelvor.desktop";
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--threads") threads = parse_int(argv[i + 1], 0);
    if (flag == "--tokens") max_tokens = parse_int(argv[i + 1], max_tokens);
    if (flag == "--image") image = argv[i + 1];
    if (flag == "--data") data = argv[i + 1];
  }
  ::setenv("VXR_SAMPLER", "baseline", 1);
  utsname u{};
  uname(&u);
  std::printf("machine: %s, %u logical processors, %s %s\n", cpu_model().c_str(), std::thread::hardware_concurrency(),
              u.sysname, u.release);
  double load_avg[3] = {0, 0, 0};
  if (getloadavg(load_avg, 3) > 0) std::printf("load average at start: %.1f %.1f %.1f\n", load_avg[0], load_avg[1], load_avg[2]);
  std::printf("threads: %s, answer cap: %d tokens, sampler: baseline\n",
              threads > 0 ? std::to_string(threads).c_str() : "llama.cpp default (4)", max_tokens);
  if (image.empty()) image = test_page(fs::temp_directory_path());
  std::printf("image: %s\n", image.c_str());

  const char* tiny_weights = std::getenv("TINY_VLM_MODEL");
  const char* tiny_projector = std::getenv("TINY_VLM_MMPROJ");
  if (tiny_weights && tiny_projector) {
    measure("tiny test model", tiny_weights, tiny_projector, image, threads, max_tokens);
  } else {
    std::printf("\nTINY_VLM_MODEL / TINY_VLM_MMPROJ not set: source the dependency env.sh\n");
  }
  const fs::path catalogue = data / "local_models" / "qwen3-vl-2b-q8";
  const fs::path weights = catalogue / "Qwen3-VL-2B-Instruct-Q8_0.gguf";
  const fs::path projector = catalogue / "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf";
  if (fs::exists(weights) && fs::exists(projector)) {
    measure("catalogue model qwen3-vl-2b-q8", weights, projector, image, threads, max_tokens);
  } else {
    std::printf("\ncatalogue model not downloaded in %s: only the tiny model was measured\n", catalogue.c_str());
  }
  return 0;
}
