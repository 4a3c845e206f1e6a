// The tiny random-weight Qwen3-VL model and projector that the dependency setup generates
// (TINY_VLM_MODEL, TINY_VLM_MMPROJ), and small images for it. Its answers are random text; the
// tests look at what the program does with them, never at their wording.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "inference/local_model.h"

namespace tiny_model {

namespace fs = std::filesystem;

inline fs::path env_path(const char* name) {
  const char* value = std::getenv(name);
  return value ? fs::path(value) : fs::path();
}

inline fs::path weights() { return env_path("TINY_VLM_MODEL"); }
inline fs::path projector() { return env_path("TINY_VLM_MMPROJ"); }

// Fails the calling test when the setup did not generate the model.
inline void expect_present() {
  ASSERT_TRUE(fs::is_regular_file(weights())) << "TINY_VLM_MODEL: run scripts/setup-deps.sh and source env.sh";
  ASSERT_TRUE(fs::is_regular_file(projector())) << "TINY_VLM_MMPROJ: run scripts/setup-deps.sh and source env.sh";
}

// The tiny model loaded; null (and a test failure) when it cannot be loaded.
inline std::shared_ptr<zelvor_app::LocalModel> load() {
  auto model = zelvor_app::inference::load_model_files(weights(), projector());
  if (!model.ok()) {
    ADD_FAILURE() << "tiny model: " << model.message();
    return nullptr;
  }
  return *model;
}

// Writes a `width` × `height` image of coloured stripes whose pattern depends on `seed`.
inline void write_image(const fs::path& path, int width = 96, int height = 64, int seed = 1) {
  cv::Mat img(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      img.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<unsigned char>((x * 7 + seed * 31) % 256),
                                          static_cast<unsigned char>((y * 5 + seed * 17) % 256),
                                          static_cast<unsigned char>(((x + y) * 3 + seed * 11) % 256));
    }
  }
  cv::imwrite(path.string(), img);
}

}  // namespace tiny_model
