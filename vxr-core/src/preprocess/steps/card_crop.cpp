#include "preprocess/steps/card_crop.h"

namespace vxr_core::preprocess {

// Pass-through until the card crop lands.
cv::Mat card_crop_step(cv::Mat image, DocClass /*doc_class*/) { return image; }

}  // namespace vxr_core::preprocess
