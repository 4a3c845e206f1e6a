/*
 * Forwards the geo copy to split_landscape, adding no gate of its own.
 */
#include "preprocess/steps/landscape_split.h"

#include "preprocess/geometry/page_split/landscape.h"

namespace vxr_core::preprocess {

cv::Mat landscape_split_step(cv::Mat image) { return split_landscape(image); }

}  // namespace vxr_core::preprocess
