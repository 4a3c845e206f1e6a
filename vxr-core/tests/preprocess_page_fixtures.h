// Images drawn by the preprocessing tests: text-like pages, rotations, spreads.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace page_fixtures {

// A white page with rows of dark word blocks (fixed seed), like a printed text page.
inline cv::Mat text_page(int w, int h, int line_gap = 28, uint64_t seed = 7) {
  cv::Mat page(h, w, CV_8UC3, cv::Scalar(245, 245, 245));
  cv::RNG rng(seed);
  for (int y = 40; y + 14 < h - 30; y += line_gap) {
    int x = 40;
    while (x < w - 60) {
      const int word = rng.uniform(20, 90);
      if (x + word > w - 40) break;
      cv::rectangle(page, cv::Rect(x, y, word, 12), cv::Scalar(30, 30, 30), cv::FILLED);
      x += word + rng.uniform(8, 20);
    }
  }
  return page;
}

// Rotates about the centre so that horizontal lines fall to the right by `deg` degrees
// (image coordinates, y down), keeping the size, white outside.
inline cv::Mat tilt(const cv::Mat& img, double deg) {
  const cv::Point2f c(img.cols / 2.0f, img.rows / 2.0f);
  // OpenCV's positive angle turns counter-clockwise on screen; a clockwise turn lowers the right.
  const cv::Mat m = cv::getRotationMatrix2D(c, -deg, 1.0);
  cv::Mat out;
  cv::warpAffine(img, out, m, img.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255, 255, 255));
  return out;
}

// Where tests leave images for a person to look at.
inline std::filesystem::path output_dir() {
  const char* env = std::getenv("KARDELO_TEST_OUTPUT");
  std::filesystem::path dir =
      env != nullptr ? std::filesystem::path(env) : std::filesystem::current_path() / "test-output";
  dir /= "preprocess_pages";
  std::filesystem::create_directories(dir);
  return dir;
}

inline void save(const std::string& name, const cv::Mat& img) { cv::imwrite((output_dir() / name).string(), img); }

}  // namespace page_fixtures
