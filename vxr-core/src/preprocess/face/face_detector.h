// The frontal face detector shared by the face vote and the half, card and resid steps.
//
// One detector per thread, built on first use from a cascade model compiled into the program and
// kept until the thread ends; no detector is ever shared, so no lock is needed. Behind the
// FaceDetector interface sits OpenCV's cascade classifier (haarcascade_frontalface_alt2) whose
// neighbour counts are mapped onto the score scale the callers use: 2.0 keeps a weak candidate,
// 6.0 is a credible face, 8.0 a strong one (see face_detector.cpp for the calibration).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// One face as a detector reports it, in pixels of the gray image it was given.
struct DetectedFace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double score = 0.0;  // higher is more certain; never below the detector's threshold (2.0)
};

// A face box in pixels of the image given to detect_face.
struct FaceBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FaceBox&) const = default;
};

// Settings every detector is built with.
inline constexpr int FACE_MIN_SIZE = 40;  // px
inline constexpr double FACE_SCORE_THRESHOLD = 2.0;
inline constexpr double FACE_PYRAMID_SCALE = 0.8;  // each pyramid level is 0.8 of the previous
inline constexpr int FACE_WINDOW_STEP = 4;         // px, both directions
inline constexpr double FACE_ACCEPT_SCORE = 6.0;   // detect_face's own threshold

// The detector interface: a replacement detector implements detect() with the same score scale.
class FaceDetector {
 public:
  virtual ~FaceDetector() = default;
  // Faces in an 8-bit gray image (CV_8UC1, read only), in no defined order, each with score >=
  // FACE_SCORE_THRESHOLD. Not thread-safe: one detector per thread.
  virtual std::vector<DetectedFace> detect(const cv::Mat& gray) = 0;
};

// Builds a detector from the embedded model with the settings above. A model that does not parse
// stops the program through VXR_ASSERT ("the embedded Haar face cascade parses"; the model is
// fixed at build time).
std::unique_ptr<FaceDetector> build_face_detector();

// Runs the calling thread's detector (built on first use) on a gray image. Thread-safe: each
// thread uses its own detector. A nested call on the same thread (which nothing does) is a
// programming error and aborts.
std::vector<DetectedFace> detect_faces_on_thread(const cv::Mat& gray);

// How many detectors the calling thread has built (0 or 1); lets tests check the reuse.
int face_detectors_built_on_thread();

// The strongest face of an image of any supported layout (read only), in its pixels, or none:
// below 100 px a side nothing is searched; the search runs on a copy whose longer side is at most
// 500 px; a best score below 6.0 gives none. Never fails; thread-safe (per-thread detector).
std::optional<FaceBox> detect_face(const cv::Mat& image);

// The core of detect_face after detection, for tests with injected faces: picks the best face
// (highest score, the last one reported among equals), applies the 6.0 threshold and scales the
// box from the search copy (search_w × search_h) back to image_w × image_h.
std::optional<FaceBox> best_face_scaled(const std::vector<DetectedFace>& faces, int search_w, int search_h, int image_w,
                                        int image_h);

// The size detect_face and the face vote search at: round(side × s) with s = min(500 / max(w, h),
// 1) in single precision, each side raised to at least 64.
cv::Size face_search_size(int w, int h);

}  // namespace vxr_core::preprocess
