// Times each document preprocessing step on a photo-sized image drawn here: a text page with a
// machine-readable zone, photographed in perspective with a 3 degree tilt on a dark table, at
// 4032 × 3024 (a 12 MP phone photo). Prints one line per step (median of several runs, ms).
//
// usage: preprocess_bench [--threads N]   (OpenCV's threads for the parallel steps; 1 gives each
//        step's processor time, which is what it takes from the engine running beside it)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/heap.h"
#include "preprocess/geometry/card_crop.h"
#include "preprocess/geometry/content_crop.h"
#include "preprocess/geometry/deskew.h"
#include "preprocess/geometry/downscale.h"
#include "preprocess/geometry/half_page.h"
#include "preprocess/geometry/landscape_split.h"
#include "preprocess/ops/bilateral.h"
#include "preprocess/ops/clahe.h"
#include "preprocess/ops/highlight.h"
#include "preprocess/ops/illumination.h"
#include "preprocess/ops/unsharp.h"
#include "preprocess/residual.h"

using namespace vxr_core::preprocess;

namespace {

// Draws the input from a random generator with a fixed seed, so every run of the benchmark times
// the same pixels and results can be compared.
cv::Mat photo() {
  const int pw = 1760, ph = 2480;
  cv::Mat page(ph, pw, CV_8UC3, cv::Scalar(236, 238, 240));
  cv::RNG rng(5);
  // 41 rows of bars stand in for text, from y = 120 to y = 1960; the 500 pixels below are kept for
  // the two letter rows.
  for (int y = 120; y < ph - 500; y += 46) {
    for (int x = 100; x < pw - 160;) {
      const int word = rng.uniform(40, 180);
      // The last bar of a row is cut at the right margin: at x = 1590 a word of 150 is drawn 70
      // wide. As `x` stays below 1600 here, the width never falls under 61.
      cv::rectangle(page, cv::Rect(x, y, std::min(word, pw - 100 - x), 22), cv::Scalar(40, 40, 45), cv::FILLED);
      x += word + rng.uniform(16, 40);
    }
  }
  for (int line = 0; line < 2; ++line) {
    for (int i = 0; i < 44; ++i) {
      // Steps of 7 through 26 letters visit the whole alphabet before repeating (A, H, O, V, C and
      // so on), and `line` shifts the second row by one letter.
      cv::putText(page, std::string(1, static_cast<char>('A' + (i * 7 + line) % 26)),
                  cv::Point(90 + i * 36, ph - 260 + line * 90), cv::FONT_HERSHEY_SIMPLEX, 1.6, cv::Scalar(20, 20, 20),
                  4);
    }
  }
  cv::Mat out(3024, 4032, CV_8UC3, cv::Scalar(45, 38, 32));
  const std::vector<cv::Point2f> src{{0, 0}, {float(pw), 0}, {float(pw), float(ph)}, {0, float(ph)}};
  const double a = 3.0 * CV_PI / 180.0;
  const cv::Point2f c(2016, 1512);
  std::vector<cv::Point2f> dst;
  // Page corners relative to the image centre, slightly uneven to give the perspective. They must
  // keep the order of `src` (top left, top right, bottom right, bottom left), or the page would be
  // twisted.
  const std::vector<cv::Point2f> corners{{-900, -1300}, {900, -1260}, {950, 1300}, {-930, 1270}};
  for (const cv::Point2f& p : corners) {
    // Rotates the corner about the centre. The top left (-900, -1300) becomes about (-831, -1345),
    // so it lands near (1185, 167); all four corners stay inside the frame.
    dst.emplace_back(c.x + float(p.x * std::cos(a) - p.y * std::sin(a)),
                     c.y + float(p.x * std::sin(a) + p.y * std::cos(a)));
  }
  // BORDER_TRANSPARENT leaves pixels outside the page untouched, which keeps the table colour
  // already in `out`. This depends on `out` having its final size and type beforehand.
  cv::warpPerspective(page, out, cv::getPerspectiveTransform(src, dst), out.size(), cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  cv::Mat noise(out.size(), CV_8UC3);
  rng.fill(noise, cv::RNG::NORMAL, 0, 4);
  cv::add(out, noise, out);
  return out;
}

// Answers the median, which one slow run cannot distort. `runs` must be at least 1, and `f` must
// give the same result when repeated; with 5 runs the third smallest time is taken.
double time_ms(const std::function<void()>& f, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  vxr_core::tune_malloc_for_photos();           // as the program does at start-up
  vxr_core::use_huge_pages_for_large_images();  // as the program does at start-up
  if (argc == 3 && std::string(argv[1]) == "--threads") {
    // atoi gives 0 for text that is no number; that and negative values are raised to 1, as OpenCV
    // takes a negative count as a request for its default.
    cv::setNumThreads(std::max(1, std::atoi(argv[2])));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: preprocess_bench [--threads N]\n");
    return 2;
  }
  const int runs = 5;
  const cv::Mat input = photo();
  std::printf("preprocess_bench: input %dx%d, %d runs per step, median ms, %d OpenCV threads\n", input.cols, input.rows,
              runs, cv::getNumThreads());
  double total = 0;
  // `out` has to be a reference: the timed lambda fills that Mat while the call's arguments are
  // being evaluated, and its size is read only afterwards, in here.
  const auto report = [&](const char* name, double ms, const cv::Mat& out) {
    total += ms;
    std::printf("  %-22s %8.1f ms   -> %dx%d\n", name, ms, out.cols, out.rows);
  };

  // Assigning a Mat shares its pixels. Steps read `img` and put their result in `next`, so all
  // runs of a step see the same input; `img` moves on only after the timing.
  cv::Mat img = input, mask, next;
  SkewEstimate est;
  report("deskew: edge mask", time_ms([&] { mask = deskew_edge_mask(img, 0.5f); }, runs), mask);
  // Works on the mask of the step above and yields an angle, not an image, so the mask's size is
  // printed again.
  report("deskew: angle search", time_ms([&] { est = estimate_skew(mask, 8.0f); }, runs), mask);
  report("deskew: rotation", time_ms([&] { next = rotate_onto_white(img, est.angle); }, runs), next);
  std::printf("  (deskew angle %.1f degrees, applied: %s)\n", est.angle, skew_accepted(est) ? "yes" : "no");
  // The rotation is timed and counted in the total either way, but later steps get the turned
  // image only if the estimate is accepted.
  if (skew_accepted(est)) img = next;
  report("landscape split", time_ms([&] { next = split_landscape(img); }, runs), next);
  img = next;
  report("content crop", time_ms([&] { next = content_crop(img); }, runs), next);
  img = next;
  // From here on the steps work on the reduced image, so their times are not for the full photo.
  // Moving a step across this line would change what it measures.
  report("dscl (Lanczos3)", time_ms([&] { next = downscale_to_fit(img, std::nullopt, 2044).image; }, runs), next);
  img = next;
  report("bilateral", time_ms([&] { next = smooth_bilateral(img, 2, 3.0f, 7.0f); }, runs), next);
  img = next;
  report("illumination", time_ms([&] { next = correct_illumination(img); }, runs), next);
  img = next;
  report("luma equalisation", time_ms([&] { next = equalize_luma(img, 2.0, 8); }, runs), next);
  img = next;
  report("adaptive sharpening", time_ms([&] { next = sharpen_adaptive(img, 1.5f, 1.0f); }, runs), next);
  img = next;
  report("highlight knee", time_ms([&] { next = compress_highlights(img, 220, 240); }, runs), next);
  img = next;
  // The face-driven steps run here without a face (the detector is timed by its own bench).
  report("half (no face)", time_ms([&] { next = crop_half_page(img, std::nullopt, FaceFinder{}); }, runs), next);
  img = next;
  report("card (no face)", time_ms([&] { next = crop_card(img, true, FaceFinder{}); }, runs), next);
  img = next;
  report("resid (no face)", time_ms([&] { next = trim_residual(img, FaceFinder{}); }, runs), next);
  img = next;
  report("final (Lanczos3)", time_ms([&] { next = resize_final(img, 2044, 28); }, runs), next);
  // The sum of the step medians, not the measured time of one pass through the chain.
  std::printf("  %-22s %8.1f ms\n", "total", total);
  return 0;
}
