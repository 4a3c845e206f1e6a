// The face vote of the raw step: which edge of the photo the top of an upright portrait's head
// points to, found by running the face detector on four quarter-turned copies.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "preprocess/records.h"

namespace vxr_core::preprocess {

// The strongest face of one turned copy.
struct FaceCandidate {
  float score = 0.0f;
  Side side = Side::None;
  std::uint32_t face_width = 0;  // pixels of the vote copy
};

struct FaceVote {
  Side side = Side::None;  // None when no face was accepted
  bool weak = true;        // best score < 8.0, whether or not the face was accepted
};

// Stable sort by score, highest first; equal scores keep their order.
void sort_by_score_desc(std::vector<FaceCandidate>& candidates);

// The decision of the vote from the four candidates in the order Top, Left, Bottom, Right and the
// size of the vote copy (vote_w × vote_h). Prints the FACE trace when VXR_DEBUG_FACE is set.
FaceVote decide_face_vote(std::array<FaceCandidate, 4> candidates, int vote_w, int vote_h);

// The whole vote on an image of any supported layout (read only). Images with a side below 100 px
// give {None, weak}. Uses the calling thread's face detector; never fails.
FaceVote vote_face_orientation(const cv::Mat& image);

}  // namespace vxr_core::preprocess
