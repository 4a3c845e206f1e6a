// Local-model benchmark: the time to load a model with its projector, the image-encode and
// generation speed of one inference worker (tokens per second), and the peak resident memory.
//
// Usage: local_model_bench [--threads N] [--tokens N] [--image PATH] [--data DIR] [--mtmd-cli PATH]
// Always measures the tiny test model ($TINY_VLM_MODEL, $TINY_VLM_MMPROJ). When DIR (default
// $XDG_DATA_HOME or ~/.local/share, joined with com.zelvor.desktop) holds the downloaded
// catalogue model in local_models/qwen3-vl-2b-q8, that model is measured too. Without --image a
// 1000 × 700 test page is drawn. The worker runs with N threads (default 4, llama.cpp's own
// default), answers are capped at --tokens (default 2048) tokens, and the sampler is "baseline"
// (greedy, no repetition penalty).
//
// Beside each model, the same image and request go through llama.cpp's own llama-mtmd-cli
// (--mtmd-cli, default $KARDELO_MTMD_CLI; bench/build-mtmd-cli.sh builds it from the pinned
// source) with the same threads, context, caches, image-token limit, answer cap and greedy
// sampling; its figures are printed beside ours with the ratio ours / its.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "inference/local_model.h"
#include "inference/session.h"
#include "inference/session_pool.h"
#include "kardelo_test/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app;
using namespace zelvor_app::inference;

extern "C" char** environ;

// llama.cpp's default thread count of a context, used when --threads is not given.
constexpr int DEFAULT_THREADS = 4;

const std::string PROMPT =
    "Read the data page of this passport. Answer with one JSON object only with the keys chinese_name, "
    "english_name, sex, date_of_birth, passport_number.";

// What one side of the comparison measured.
struct Figures {
  double load_seconds = 0;
  int image_tokens = 0;
  double image_seconds = 0;
  int generated_tokens = 0;
  double generation_seconds = 0;
  double peak_rss_mib = 0;

  double image_rate() const { return image_tokens / std::max(image_seconds, 1e-9); }
  double generation_rate() const { return generated_tokens / std::max(generation_seconds, 1e-9); }
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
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
  cv::putText(page, "P<TWNLIN<<MEI<LING<<<<<<<<<<<<<<<<<<<<<<<<<<", {40, 560}, cv::FONT_HERSHEY_PLAIN, 1.6, {0, 0, 0},
              2);
  cv::putText(page, "3123456784TWN8507154F3203083A123456789<<<<06", {40, 610}, cv::FONT_HERSHEY_PLAIN, 1.6, {0, 0, 0},
              2);
  const fs::path path = dir / "local_model_bench_page.jpg";
  cv::imwrite(path.string(), page);
  return path;
}

std::optional<Figures> measure(const char* label, const fs::path& weights, const fs::path& projector,
                               const fs::path& image, int threads, int max_tokens) {
  std::printf("\n== %s\n   weights %s\n   projector %s\n", label, weights.c_str(), projector.c_str());
  const auto started = std::chrono::steady_clock::now();
  auto model = load_model_files(weights, projector);
  const double load_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!model.ok()) {
    std::printf("   load failed: %s\n", model.message().c_str());
    return std::nullopt;
  }
  Figures figures;
  figures.load_seconds = load_s;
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
    return std::nullopt;
  }
  const std::string& prompt = PROMPT;
  for (const char* pass : {"first request (image evaluated)", "second request (image reused)"}) {
    const InferenceReply reply = pool->infer(image, prompt);
    JobTrace t;
    {
      std::lock_guard<std::mutex> g(mutex);
      t = traces.back();
    }
    std::printf(
        "   %s: %s\n", pass,
        std::holds_alternative<std::string>(reply) ? "answered" : std::get<EngineError>(reply).display().c_str());
    if (t.image_evaluated) {
      std::printf(
          "     image: %d tokens (with the text before it; file decode, encode and decode) in %.3f s = %.1f tok/s\n",
          t.image_tokens, t.image_seconds, t.image_tokens / std::max(t.image_seconds, 1e-9));
      figures.image_tokens = t.image_tokens;
      figures.image_seconds = t.image_seconds;
    }
    std::printf("     prompt: %d tokens in %.3f s = %.1f tok/s\n", t.prompt_tokens, t.prompt_seconds,
                t.prompt_tokens / std::max(t.prompt_seconds, 1e-9));
    std::printf("     generation: %d tokens in %.3f s = %.1f tok/s\n", t.generated_tokens, t.generation_seconds,
                t.generated_tokens / std::max(t.generation_seconds, 1e-9));
    // The faster of the two generations counts: both run the same decode loop.
    if (t.generated_tokens > 0 &&
        (figures.generated_tokens == 0 ||
         t.generated_tokens / std::max(t.generation_seconds, 1e-9) > figures.generation_rate())) {
      figures.generated_tokens = t.generated_tokens;
      figures.generation_seconds = t.generation_seconds;
    }
  }
  figures.peak_rss_mib = peak_rss_mib();
  std::printf("   peak resident memory so far: %.1f MiB\n", figures.peak_rss_mib);
  return figures;
}

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Over the lines that contain `marker`: the sum of the number that follows the first `then`
// after the marker (right after the marker when `then` is empty), and how many lines had one.
std::pair<double, int> sum_after(const std::vector<std::string>& lines, const std::string& marker,
                                 const std::string& then = "") {
  double sum = 0;
  int count = 0;
  for (const auto& line : lines) {
    std::size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    at += marker.size();
    if (!then.empty()) {
      at = line.find(then, at);
      if (at == std::string::npos) continue;
      at += then.size();
    }
    const char* start = line.c_str() + at;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) continue;
    sum += value;
    ++count;
  }
  return {sum, count};
}

// The time stamp ("M.SS.mmm.uuu", minutes to microseconds) at the start of the first (or last)
// line of llama.cpp's log that contains `marker`, in seconds; none without such a line.
std::optional<double> log_time(const std::vector<std::string>& lines, const std::string& marker, bool last) {
  std::optional<double> found;
  for (const auto& line : lines) {
    if (line.find(marker) == std::string::npos) continue;
    int minutes = 0, seconds = 0, millis = 0, micros = 0;
    if (std::sscanf(line.c_str(), "%d.%d.%d.%d ", &minutes, &seconds, &millis, &micros) != 4) continue;
    found = minutes * 60.0 + seconds + millis / 1e3 + micros / 1e6;
    if (!last) break;
  }
  return found;
}

// The peak resident memory of a running process from /proc (VmHWM, MiB); 0 when unreadable.
double process_peak_rss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Runs llama-mtmd-cli once on the same inputs with the settings of our worker and reads its
// figures from its log: image tokens and the time to encode and decode them, the tokens and
// time of generation, the model load time it reports, and its peak resident memory.
std::optional<Figures> measure_mtmd_cli(const fs::path& cli, const fs::path& weights, const fs::path& projector,
                                        const fs::path& image, int threads, int max_tokens) {
  const fs::path log = fs::temp_directory_path() / ("local_model_bench_mtmd_" + std::to_string(::getpid()) + ".log");
  const std::string t = std::to_string(threads);
  std::vector<std::string> args = {cli.string(),
                                   "-m",
                                   weights.string(),
                                   "--mmproj",
                                   projector.string(),
                                   "--image",
                                   image.string(),
                                   "-p",
                                   PROMPT,
                                   "-n",
                                   std::to_string(max_tokens),
                                   "-t",
                                   t,
                                   "-tb",
                                   t,
                                   "-c",
                                   std::to_string(SESSION_CONTEXT_TOKENS),
                                   "-fa",
                                   "on",
                                   "-ctk",
                                   "q8_0",
                                   "-ctv",
                                   "q8_0",
                                   "--image-max-tokens",
                                   std::to_string(IMAGE_MAX_TOKENS),
                                   "--temp",
                                   "0",
                                   "--seed",
                                   "1",
                                   "-lv",
                                   "4"};
  std::printf("   llama-mtmd-cli -t %s -tb %s -c %u -fa on -ctk q8_0 -ctv q8_0 --image-max-tokens %d --temp 0 -n %d\n",
              t.c_str(), t.c_str(), SESSION_CONTEXT_TOKENS, IMAGE_MAX_TOKENS, max_tokens);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const auto started = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::printf("   llama-mtmd-cli could not start: %s\n", std::strerror(spawned));
    return std::nullopt;
  }
  // The peak is read from /proc while it runs: the figure that wait4 reports would also hold
  // this process's own peak, which an exec'd child inherits on Linux.
  int status = 0;
  double child_peak = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || ended < 0) break;
    child_peak = std::max(child_peak, process_peak_rss_mib(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::ifstream in(log);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  fs::remove(log);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("   llama-mtmd-cli failed (status %d); its log ends:\n%s\n", status,
                text.substr(text.size() > 2000 ? text.size() - 2000 : 0).c_str());
    return std::nullopt;
  }
  Figures f;
  f.peak_rss_mib = child_peak;
  const std::vector<std::string> lines = lines_of(text);
  const auto encoded = sum_after(lines, "mtmd batch encoding done in");
  const auto decoded = sum_after(lines, "image decoded (batch", ") in");
  const auto image_tokens = sum_after(lines, "decoding image batch", "n_tokens_batch =");
  // "prompt eval time" lines hold "eval time" too: the generation line follows the padding.
  const auto eval_ms = sum_after(lines, "llama_perf_context_print:        eval time =");
  const auto eval_runs = sum_after(lines, "llama_perf_context_print:        eval time =", "ms /");
  const auto load_ms = sum_after(lines, "llama_perf_context_print:        load time =");
  if (encoded.second == 0 || image_tokens.second == 0 || eval_runs.second == 0) {
    std::printf("   llama-mtmd-cli printed no timings; its log ends:\n%s\n",
                text.substr(text.size() > 2000 ? text.size() - 2000 : 0).c_str());
    return std::nullopt;
  }
  f.image_tokens = static_cast<int>(image_tokens.first);
  // Like our figure: from the start of the request (after its last start-up line) to the end of
  // the image's decode, so the file decode and the projector's preprocessing count on both sides.
  const auto request_start = log_time(lines, "For normal use cases, please use the standard llama-cli", false);
  const auto image_end = log_time(lines, "image decoded (batch", true);
  f.image_seconds = request_start && image_end && *image_end > *request_start
                        ? *image_end - *request_start
                        : (encoded.first + decoded.first) / 1000.0;
  f.generated_tokens = static_cast<int>(eval_runs.first);
  f.generation_seconds = eval_ms.first / 1000.0;
  f.load_seconds = load_ms.first / 1000.0;
  std::printf("   whole run: %.2f s; model load (its own figure, projector not included): %.2f s\n", wall,
              f.load_seconds);
  std::printf("   image: %d tokens (file decode, encode %.3f s, decode %.3f s) in %.3f s = %.1f tok/s\n",
              f.image_tokens, encoded.first / 1000.0, decoded.first / 1000.0, f.image_seconds, f.image_rate());
  std::printf("   generation: %d tokens in %.3f s = %.1f tok/s\n", f.generated_tokens, f.generation_seconds,
              f.generation_rate());
  std::printf("   peak resident memory: %.1f MiB\n", f.peak_rss_mib);
  return f;
}

// Keeps in `best` the best image and generation speed seen, and the highest load time and memory.
void keep_best(std::optional<Figures>& best, const Figures& f) {
  if (!best) {
    best = f;
    return;
  }
  if (f.image_rate() > best->image_rate()) {
    best->image_tokens = f.image_tokens;
    best->image_seconds = f.image_seconds;
  }
  if (f.generation_rate() > best->generation_rate()) {
    best->generated_tokens = f.generated_tokens;
    best->generation_seconds = f.generation_seconds;
  }
  best->load_seconds = std::min(best->load_seconds, f.load_seconds);
  best->peak_rss_mib = std::max(best->peak_rss_mib, f.peak_rss_mib);
}

// Our figures beside llama-mtmd-cli's: the best speeds of `rounds` runs on each side, taken in
// turns so a busy machine weighs on both alike.
void compare(const char* label, const fs::path& cli, const fs::path& weights, const fs::path& projector,
             const fs::path& image, int threads, int max_tokens, int rounds) {
  std::optional<Figures> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    std::printf("\n-- %s, round %d of %d\n", label, round + 1, rounds);
    if (auto f = measure(label, weights, projector, image, threads, max_tokens)) keep_best(ours, *f);
    if (cli.empty()) continue;
    std::printf("\n== %s through llama-mtmd-cli\n", label);
    if (auto f = measure_mtmd_cli(cli, weights, projector, image, threads, max_tokens)) keep_best(theirs, *f);
  }
  if (!ours) return;
  std::printf("\n== %s: ours beside llama-mtmd-cli (best of %d, %d threads)\n", label, rounds, threads);
  if (!theirs) {
    std::printf("   llama-mtmd-cli not measured%s\n", cli.empty() ? " (no --mtmd-cli / KARDELO_MTMD_CLI)" : "");
    return;
  }
  // The image stage does the same work on both sides (file decode, preprocessing, the text before
  // the image and the image itself), but our token count includes that text and its count does
  // not: the speed ratio of the image stage is its time over ours.
  const double image_ratio = theirs->image_seconds / std::max(ours->image_seconds, 1e-9);
  const double generation_ratio = ours->generation_rate() / std::max(theirs->generation_rate(), 1e-9);
  std::printf("   %-22s %14s %14s %8s\n", "", "ours", "llama-mtmd-cli", "ratio");
  std::printf("   %-22s %14.3f %14.3f %8.3f   (%d and %d tokens; ratio = its time / ours)\n", "image stage s",
              ours->image_seconds, theirs->image_seconds, image_ratio, ours->image_tokens, theirs->image_tokens);
  std::printf("   %-22s %14.1f %14.1f\n", "image tok/s", ours->image_rate(), theirs->image_rate());
  std::printf("   %-22s %14.1f %14.1f %8.3f\n", "generation tok/s", ours->generation_rate(), theirs->generation_rate(),
              generation_ratio);
  std::printf("   %-22s %14.2f %14.2f   (ours: weights, projector, warm-up; its: weights only)\n", "load s",
              ours->load_seconds, theirs->load_seconds);
  std::printf("   %-22s %14.1f %14.1f\n", "peak RSS MiB", ours->peak_rss_mib, theirs->peak_rss_mib);
  const double worst = std::min(image_ratio, generation_ratio);
  std::printf("   %s: the lower ratio is %.3f (the aim is at least 0.95)\n", worst >= 0.95 ? "MEETS" : "BELOW", worst);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = DEFAULT_THREADS;
  int max_tokens = MAX_GENERATED_TOKENS;
  int rounds = 2;
  fs::path image;
  fs::path data;
  fs::path cli;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    data = fs::path(xdg) / "com.zelvor.desktop";
  } else if (const char* home = std::getenv("HOME")) {
    data = fs::path(home) / ".local" / "share" / "com.zelvor.desktop";
  }
  if (const char* path = std::getenv("KARDELO_MTMD_CLI")) cli = path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--threads") threads = std::max(1, parse_int(argv[i + 1], DEFAULT_THREADS));
    if (flag == "--tokens") max_tokens = parse_int(argv[i + 1], max_tokens);
    if (flag == "--rounds") rounds = std::max(1, parse_int(argv[i + 1], rounds));
    if (flag == "--image") image = argv[i + 1];
    if (flag == "--data") data = argv[i + 1];
    if (flag == "--mtmd-cli") cli = argv[i + 1];
  }
  ::setenv("VXR_SAMPLER", "baseline", 1);
  utsname u{};
  uname(&u);
  std::printf("machine: %s, %u logical processors, %s %s\n", kardelo_test::cpu_model().c_str(),
              std::thread::hardware_concurrency(), u.sysname, u.release);
  std::printf("load average at start: %s\n", kardelo_test::load_average().c_str());
  std::printf("threads: %d, answer cap: %d tokens, sampler: baseline (greedy), rounds: %d\n", threads, max_tokens,
              rounds);
  if (image.empty()) image = test_page(fs::temp_directory_path());
  std::printf("image: %s\nrequest: %s\n", image.c_str(), PROMPT.c_str());
  std::printf("llama-mtmd-cli: %s\n", cli.empty() ? "none (set --mtmd-cli or KARDELO_MTMD_CLI)" : cli.c_str());

  const char* tiny_weights = std::getenv("TINY_VLM_MODEL");
  const char* tiny_projector = std::getenv("TINY_VLM_MMPROJ");
  if (tiny_weights && tiny_projector) {
    compare("tiny test model", cli, tiny_weights, tiny_projector, image, threads, max_tokens, rounds);
  } else {
    std::printf("\nTINY_VLM_MODEL / TINY_VLM_MMPROJ not set: source the dependency env.sh\n");
  }
  const fs::path catalogue = data / "local_models" / "qwen3-vl-2b-q8";
  const fs::path weights = catalogue / "Qwen3-VL-2B-Instruct-Q8_0.gguf";
  const fs::path projector = catalogue / "mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf";
  if (fs::exists(weights) && fs::exists(projector)) {
    compare("catalogue model qwen3-vl-2b-q8", cli, weights, projector, image, threads, max_tokens, rounds);
  } else {
    std::printf("\ncatalogue model not downloaded in %s: only the tiny model was measured\n", catalogue.c_str());
  }
  return 0;
}
