#include "preprocess/face/face_score.h"

#include <algorithm>

namespace vxr_core::preprocess {

double face_score_from_neighbours(int neighbours) {
  if (neighbours < 2) return 0.0;
  return std::min(2.0 + 0.5 * (neighbours - 2), 12.0);
}

}  // namespace vxr_core::preprocess
