#include "preprocess/steps/half_crop.h"

namespace vxr_core::preprocess {

// Pass-through until the half-page crop lands.
cv::Mat half_crop_step(cv::Mat image, std::optional<std::uint32_t> /*mrz_bottom*/) { return image; }

}  // namespace vxr_core::preprocess
