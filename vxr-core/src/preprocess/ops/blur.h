// Gaussian blur of an 8-bit plane, fast for the very wide sigmas of the lighting estimate.
#pragma once

#include <opencv2/core.hpp>

namespace vxr_core::preprocess {

// Gaussian blur of a CV_8UC1 plane with the given sigma (mirrored border, OpenCV's default).
// Up to sigma 16 this is OpenCV's GaussianBlur itself. Above, the plane is first reduced by an
// integer factor k = ⌊sigma / 8⌋ (area averaging in float, after mirroring the border at full resolution), blurred there with sigma / k and
// enlarged back bilinearly: the result follows the direct blur within one grey level on
// ordinary photos at a small fraction of its cost (a direct blur of sigma 82 reads 493 taps per
// pixel and pass). Pure function, thread-safe; an empty plane gives an empty plane.
cv::Mat gaussian_blur_u8(const cv::Mat& plane, double sigma);

}  // namespace vxr_core::preprocess
