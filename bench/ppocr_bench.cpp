// PP-OCR benchmark: reads document pages with the real models and prints, per page and in
// total, the detection and recognition model times, the lines read, and the time spent outside
// the two model runs (scaling, cutting, component labelling, decoding).
//
// Usage: ppocr_bench [--repeat N] [image ...]
// Without images it renders three document-like pages with ImageMagick's `convert` and Debian's
// fonts (fonts-noto-cjk, fonts-ocr-b). The models come from $VXR_PPOCR_DIR, else from the
// program's resource folder (share/kardelo/ppocr).
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/ppocr/ort_model.h"
#include "engine/ppocr/ppocr_engine.h"
#include "engine/ppocr/resource_folder.h"
#include "kardelo_test/machine.h"
#include "kardelo_test/run_program.h"
#include "kardelo_test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vxr_core::engine::ppocr;

// ImageMagick's -font takes either a font file or a font name: this one is a path, and the next is
// a name that convert must be able to resolve itself.
const char* const OCR_B = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
const char* const NOTO_TC = "Noto-Sans-CJK-TC";

using kardelo_test::run_program;

// Draws one line of text by running `convert` and reading its PNG back. Every call writes the same
// line.png, so the image has to be loaded before the next line is drawn. An empty Mat stands for
// failure, whether convert exits with an error or its output cannot be decoded.
cv::Mat render_line(const fs::path& dir, const std::string& text, const char* font, int pointsize) {
  const std::string out = (dir / "line.png").string();
  // `label:` sizes the canvas to fit the text, so the caller learns the line's width and height
  // from the image. It also gives a meaning to percent escapes and to a leading @, so sample texts
  // should avoid both.
  if (run_program({"convert", "-background", "white", "-fill", "black", "-font", font, "-pointsize",
                   std::to_string(pointsize), "label:" + text, out}) != 0) {
    return {};
  }
  return cv::imread(out, cv::IMREAD_COLOR);
}

// One piece of text on a sample page. `x` and `y` are the top left corner of its rendered label in
// page pixels, not the text baseline.
struct Line {
  std::string text;
  const char* font;
  int pointsize;
  int x, y;
};

// Renders a page of `w` × `h` with `lines` and writes it as a JPEG; answers the path or empty.
std::string render_page(const fs::path& dir, const std::string& name, int w, int h, const std::vector<Line>& lines) {
  // cv::Mat takes rows before columns, hence `h` first. The fill is slightly darker than white, so
  // each pasted label shows as a faint white box on the page.
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(235, 240, 245));
  for (const Line& l : lines) {
    cv::Mat img = render_line(dir, l.text, l.font, l.pointsize);
    if (img.empty()) return {};
    // Clips the label at the right and bottom edges, because OpenCV throws on a rectangle that
    // leaves the image. A label 600 wide at x = 900 on a 1400 wide page keeps 500 columns. The
    // start point itself must lie inside the page, or the width or height turns negative.
    const cv::Rect r(l.x, l.y, std::min(img.cols, w - l.x), std::min(img.rows, h - l.y));
    img(cv::Rect(0, 0, r.width, r.height)).copyTo(page(r));
  }
  const std::string path = (dir / name).string();
  return cv::imwrite(path, page) ? path : std::string();
}

// Draws the three built-in samples: two document layouts with few lines and one dense page that
// gives recognition many lines. Pages that could not be rendered are dropped, so the caller
// notices a failure by the count.
std::vector<std::string> render_default_pages(const fs::path& dir) {
  std::vector<std::string> pages;
  pages.push_back(render_page(dir, "passport.jpg", 1400, 1000,
                              {{"中華民國護照", NOTO_TC, 40, 80, 60},
                               {"REPUBLIC OF CHINA", NOTO_TC, 32, 80, 130},
                               {"PASSPORT", NOTO_TC, 32, 900, 130},
                               {"姓名林淑芬", NOTO_TC, 32, 420, 260},
                               {"HUANG, SHU-FEN", NOTO_TC, 30, 420, 320},
                               {"出生地臺灣省", NOTO_TC, 30, 420, 400},
                               {"1990/01/01", NOTO_TC, 30, 420, 460},
                               {"2031/01/01", NOTO_TC, 30, 420, 520},
                               {"P<TWNHUANG<<SHU<FEN<<<<<<<<<<<<<<<<<<<<<<<<<", OCR_B, 30, 60, 820},
                               {"M123456788TWN9001011F3101012A223344556<<<<24", OCR_B, 30, 60, 880}}));
  pages.push_back(render_page(dir, "permit.jpg", 1200, 760,
                              {{"臺灣居民來往通行證", NOTO_TC, 40, 300, 40},
                               {"姓名陳志明", NOTO_TC, 30, 380, 140},
                               {"CHEN, ZHI-MING", NOTO_TC, 28, 380, 190},
                               {"性別男", NOTO_TC, 28, 380, 250},
                               {"出生日期19850715", NOTO_TC, 28, 380, 300},
                               {"有效期限2020.01.01-2030.01.01", NOTO_TC, 28, 380, 360},
                               {"簽發次數01", NOTO_TC, 28, 380, 420},
                               {"12345678", OCR_B, 36, 380, 560}}));
  std::vector<Line> dense;
  for (int i = 0; i < 24; ++i) {
    dense.push_back({"LINE " + std::to_string(i + 1) + " KAOHSIUNG TAIPEI 2031", NOTO_TC, 24, 60 + (i % 2) * 640,
                     40 + (i / 2) * 70});
  }
  pages.push_back(render_page(dir, "dense.jpg", 1300, 900, dense));
  // render_page answers an empty string on failure; removing those keeps main from trying to
  // decode an empty path.
  std::erase(pages, std::string());
  return pages;
}

}  // namespace

int main(int argc, char** argv) {
  vxr_core::engine::ppocr::prepare_ort_environment();  // before any thread starts
  int repeat = 3;
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repeat" && i + 1 < argc) {
      const std::string v = argv[++i];
      // The count must be at least 1 because it divides each run's times below, and zero would
      // leave every image without a measured run.
      if (std::from_chars(v.data(), v.data() + v.size(), repeat).ec != std::errc() || repeat < 1) {
        std::fprintf(stderr, "ppocr_bench: --repeat needs a positive number\n");
        return 2;
      }
    } else {
      images.push_back(a);
    }
  }

  fs::path model_dir;
  // The environment variable wins outright: the resource folder is looked up, and can fail, only
  // when it is not set.
  if (const char* d = std::getenv("VXR_PPOCR_DIR")) {
    model_dir = d;
  } else {
    auto res = resource_folder();
    if (!res) {
      std::fprintf(stderr, "ppocr_bench: %s\n", res.message().c_str());
      return 1;
    }
    model_dir = *res / PPOCR_FOLDER;
  }

  // Declared out here and not inside the `if`, since the page files must outlive the image loop.
  // The optional stays empty when images are given, so no folder is created then.
  std::optional<kardelo_test::TempDir> tmp;  // the rendered sample pages, removed at the end
  if (images.empty()) {
    tmp.emplace("ppocr-bench");
    images = render_default_pages(tmp->path());
    // Only a warning: the benchmark goes on with the pages that did render.
    if (images.size() != 3)
      std::fprintf(stderr, "ppocr_bench: rendering the sample pages failed (is convert installed?)\n");
  }

  const auto load_start = std::chrono::steady_clock::now();
  auto engine = PpocrEngine::load(model_dir);
  const double load_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - load_start).count();
  if (!engine) {
    std::fprintf(stderr, "ppocr_bench: loading %s failed: %s\n", model_dir.c_str(), engine.message().c_str());
    return 1;
  }

  std::printf("PP-OCR benchmark\n");
  std::printf("machine: %s, %u logical processors\n", kardelo_test::cpu_model().c_str(),
              std::thread::hardware_concurrency());
  std::printf("ONNX Runtime: %s, intra-op threads %d\n", ort_library_path().value_or("?").c_str(),
              ort_intra_op_threads());
  std::printf("models: %s (load %.1f ms)\n", model_dir.c_str(), load_ms);
  std::printf("runs per image: %d (first run of the process reported separately as warm-up)\n\n", repeat);
  std::printf("%-28s %11s %6s %6s %10s %10s %10s %10s\n", "image", "size", "boxes", "lines", "det ms", "rec ms",
              "outside ms", "total ms");

  // Adds up the per-image means, not single runs, so the last row reads as the cost of going
  // through all images once.
  RunTimings sum;
  std::size_t sum_lines = 0;
  // The warm-up needs a decoded image, so it happens inside the loop, on the first image that can
  // be read. It keeps first-use costs out of the means.
  bool warmed = false;
  int failures = 0;
  for (const std::string& path : images) {
    cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
    if (bgr.empty()) {
      std::fprintf(stderr, "ppocr_bench: cannot decode %s\n", path.c_str());
      ++failures;
      continue;
    }
    cv::Mat rgb;
    // imread delivers BGR, while the engine is handed RGB. The conversion is done once per image,
    // outside the timed runs.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    bgr.release();
    if (!warmed) {
      RunTimings w;
      // A failure here prints 0 lines and is not counted, because the measured runs repeat the
      // same image and report the error themselves.
      auto r = ppocr_run(**engine, rgb, &w);
      std::printf("%-28s %5dx%-5d %6zu %6zu %10.1f %10.1f %10.1f %10.1f\n", "(warm-up)", rgb.cols, rgb.rows, w.boxes,
                  r ? r->size() : 0, w.det_model_ms, w.rec_model_ms, w.total_ms - w.det_model_ms - w.rec_model_ms,
                  w.total_ms);
      warmed = true;
    }
    RunTimings acc;
    std::size_t lines = 0;
    for (int i = 0; i < repeat; ++i) {
      // A fresh struct for each run, so the figures added below belong to this run alone.
      RunTimings t;
      auto r = ppocr_run(**engine, rgb, &t);
      if (!r) {
        std::fprintf(stderr, "ppocr_bench: %s: %s\n", path.c_str(), r.message().c_str());
        ++failures;
        break;
      }
      lines = r->size();
      // Adding each time already divided by `repeat` builds the mean: runs of 30, 33 and 36 ms add
      // 10, 11 and 12, giving 33. Boxes and lines are not averaged; they keep the values of the
      // latest run.
      acc.det_model_ms += t.det_model_ms / repeat;
      acc.rec_model_ms += t.rec_model_ms / repeat;
      acc.total_ms += t.total_ms / repeat;
      acc.boxes = t.boxes;
    }
    // What remains after both models: a total of 120 ms with 40 for detection and 60 for
    // recognition leaves 20 ms.
    const double outside = acc.total_ms - acc.det_model_ms - acc.rec_model_ms;
    std::printf("%-28s %5dx%-5d %6zu %6zu %10.1f %10.1f %10.1f %10.1f\n", fs::path(path).filename().c_str(), rgb.cols,
                rgb.rows, acc.boxes, lines, acc.det_model_ms, acc.rec_model_ms, outside, acc.total_ms);
    sum.det_model_ms += acc.det_model_ms;
    sum.rec_model_ms += acc.rec_model_ms;
    sum.total_ms += acc.total_ms;
    sum.boxes += acc.boxes;
    sum_lines += lines;
  }
  std::printf("%-28s %11s %6zu %6zu %10.1f %10.1f %10.1f %10.1f\n", "total (mean per run)", "", sum.boxes, sum_lines,
              sum.det_model_ms, sum.rec_model_ms, sum.total_ms - sum.det_model_ms - sum.rec_model_ms, sum.total_ms);
  // An image that cannot be decoded or a failed measured run makes the exit status 1, although the
  // other images are still measured and printed.
  return failures == 0 ? 0 : 1;
}
