// Test support for the PP-OCR tests: text rendered with Debian's fonts by ImageMagick's
// `convert` (run with an argument vector, never a shell) and laid out on a page with OpenCV.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/ppocr/ppocr_engine.h"
#include "kardelo_test/run_program.h"
#include "kardelo_test/temp_dir.h"

namespace ppocr_test {

// Fonts from fonts-ocr-b and fonts-noto-cjk (the latter by its fontconfig name).
inline const char* const OCR_B = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
inline const char* const NOTO_SANS_TC = "Noto-Sans-CJK-TC";

using kardelo_test::TempDir;

using kardelo_test::run_program;

// One line of black text on white, tightly cropped, as 8-bit RGB.
inline cv::Mat render_line(const std::string& text, const std::string& font, int pointsize) {
  TempDir dir;
  const std::string out = (dir.path() / "line.png").string();
  const int rc = run_program({"convert", "-background", "white", "-fill", "black", "-font", font, "-pointsize",
                              std::to_string(pointsize), "label:" + text, out});
  if (rc != 0) {
    ADD_FAILURE() << "convert failed (" << rc << ") rendering \"" << text << "\" with " << font;
    return {};
  }
  cv::Mat bgr = cv::imread(out, cv::IMREAD_COLOR);
  cv::Mat rgb;
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// A white RGB page of `width` × `height`.
inline cv::Mat blank_page(int width, int height) { return cv::Mat(height, width, CV_8UC3, cv::Scalar(255, 255, 255)); }

// Pastes `line` onto `page` with its top-left corner at (x, y).
inline void paste(cv::Mat& page, const cv::Mat& line, int x, int y) {
  if (line.empty()) return;
  line.copyTo(page(cv::Rect(x, y, line.cols, line.rows)));
}

// The model folder from VXR_PPOCR_DIR (set by the dependency setup's env.sh).
inline std::filesystem::path model_dir() {
  const char* d = std::getenv("VXR_PPOCR_DIR");
  return d ? std::filesystem::path(d) : std::filesystem::path();
}

// The engine over the real models, loaded once per test binary and shared by its tests.
inline std::shared_ptr<vxr_core::engine::ppocr::PpocrEngine> real_engine() {
  static std::shared_ptr<vxr_core::engine::ppocr::PpocrEngine> engine = [] {
    const auto dir = model_dir();
    if (dir.empty()) throw std::runtime_error("VXR_PPOCR_DIR is not set: source /opt/kardelo-deps/env.sh");
    auto loaded = vxr_core::engine::ppocr::PpocrEngine::load(dir);
    if (!loaded) throw std::runtime_error("loading the models failed: " + loaded.message());
    return *loaded;
  }();
  return engine;
}

}  // namespace ppocr_test
