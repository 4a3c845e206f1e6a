// The only entry into document preprocessing: one decoded photo in, the working image that text
// recognition reads out, with a first guess of the document class.
#pragma once

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// Runs the fixed chain raw → geo → content crop → mrz → dscl → enhancement → half → card →
// resid → final on `image` (any supported layout, see records.h; taken over by the call) with
// `options` (read only). Never fails and never throws: a step whose conditions do not hold leaves
// the image as it is; an empty image gives an empty output (class Unknown, score 0); a layout no
// step handles (two or more than four channels, a depth other than 8 or 16 bits) is first brought
// to 8-bit with at most four channels. Prints the step trace when VXR_DEBUG_STEPS is set (read on
// every call). Thread-safe: calls share nothing but each thread's own face detector.
PreprocessOutput preprocess_document(cv::Mat image, const PreprocessOptions& options);

}  // namespace vxr_core::preprocess
