// How the crop steps receive the face detector: as a callable, so they stay independent of the
// detector's implementation (and can be driven by a fixed box in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// A face box in the pixels of the image it was found in.
struct FaceRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Returns the strongest face of an image, or nothing. An empty function counts as "no face".
using FaceFinder = std::function<std::optional<FaceRect>(const cv::Mat&)>;

inline std::optional<FaceRect> find_face(const FaceFinder& finder, const cv::Mat& image) {
  if (!finder) return std::nullopt;
  return finder(image);
}

}  // namespace vxr_core::preprocess
