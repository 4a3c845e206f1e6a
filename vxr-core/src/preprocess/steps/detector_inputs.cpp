/*
 * Wraps the face detector and the MRZ locator in lambdas that convert their results to the types
 * the crop steps take, with nullopt when nothing is found.
 */
#include "preprocess/steps/detector_inputs.h"

#include "preprocess/doc_features/mrz.h"
#include "preprocess/face/face_detector.h"

namespace vxr_core::preprocess {

FaceFinder thread_face_finder() {
  // Captures nothing, so detect_face runs on the thread that calls the finder, not the one that
  // made it.
  return [](const cv::Mat& image) -> std::optional<FaceRect> {
    const std::optional<FaceBox> face = detect_face(image);
    if (!face) return std::nullopt;
    return FaceRect{face->x, face->y, face->width, face->height};
  };
}

MrzBandLocator mrz_band_locator() {
  return [](const cv::Mat& image, float min_thickness) -> std::optional<MrzBandRows> {
    const MrzBand band = locate_mrz_band(image, min_thickness);
    if (!band.found()) return std::nullopt;
    return MrzBandRows{band.side == Side::Bottom, band.y, band.height};
  };
}

}  // namespace vxr_core::preprocess
