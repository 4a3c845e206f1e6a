// The face detector's cascade model (OpenCV's haarcascade_frontalface_alt2, from Debian's
// opencv-data), compiled into the program's read-only data at build time.
#pragma once

#include <string_view>

namespace vxr_core::preprocess {

// The model's XML text. Static storage; thread-safe.
std::string_view embedded_face_model();

}  // namespace vxr_core::preprocess
