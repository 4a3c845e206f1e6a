#include "preprocess/face/face_score.h"

#include <algorithm>

namespace vxr_core::preprocess {

// Calibration (OpenCV 4.6, haarcascade_frontalface_alt2, scale factor 1.25, minimum 40 px, raw
// windows grouped when at least two overlap; images reduced to at most 500 px as the callers do):
//
//   image                                             neighbours of the best face
//   astronaut.png (scikit-image), 500 px, upright     16–17  (plus a stray 2 beside it)
//   the same at 400 / 300 / 250 / 220 / 200 px        16 / 18 / 11 / 4 / 2   (face 80 … 49 px)
//   the same as JPEG quality 60 / 30 / 15             13 / 16 / 12
//   the same tilted 5° / 10° / 15° / 20° / 30°         25 / 15 / 12 / 2 / none
//   the same blurred (σ 2) / at half brightness       15 / 13
//   rendered passport data page, 600 … 3600 px wide   13–14  (face ≈ 62 px in the 500 px copy)
//   rendered travel-permit card, 500 … 3000 px wide   13–14
//   any of the above turned 90°, 180° or 270°         none, or strays of 2
//   text-only pages, noise, camera.png, coffee.png    none, or strays of 2
//
// Real faces of a usable size give 11 or more windows; strays give exactly 2. The map is linear,
// score = 2.0 + 0.75 × (neighbours − 2), held at most 20:
//   2 windows  → 2.0   the threshold: strays stay in the candidate lists but can never be accepted
//   8 windows  → 6.5   first count above 6.0, a credible face (7 windows → 5.75 is not)
//   10 windows → 8.0   a strong face; every real portrait above (11–25) scores 8.75 … 19.25
// With these numbers a face (≥ 8.0) beats a stray in another rotation (2.0) by far more than the
// vote's runner-up factor of 1.5, while two strays (2.0 and 2.0) are rejected twice over (below 6.0
// and within 1.5× of each other). A face as small as 49 px in the search copy (4 windows → 3.5)
// is too uncertain to turn a page.
double face_score_from_neighbours(int neighbours) {
  if (neighbours < 2) return 0.0;
  return std::min(2.0 + 0.75 * (neighbours - 2), 20.0);
}

}  // namespace vxr_core::preprocess
