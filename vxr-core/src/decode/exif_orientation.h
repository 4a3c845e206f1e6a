// The EXIF orientation of a JPEG photo and its application to the decoded pixels. Phones store
// most portrait photos sideways and record in the orientation tag how a viewer should turn (and
// for the mirrored values flip) them; the decoder hands the pixels over as stored, so a photo is
// turned the way every viewer shows it before the chain sees it.
#pragma once

#include <string_view>

#include <opencv2/core.hpp>

namespace vxr_core::decode {

// The orientation tag (0x0112) of IFD0 in the first "Exif" APP1 segment of a JPEG, 1 to 8; 1 (as
// stored) when the bytes are not a JPEG, carry no EXIF segment or tag, or hold a value outside
// 1 to 8 or a damaged segment. Reads only the segments before the first scan. Pure.
int jpeg_exif_orientation(std::string_view bytes);

// Turns `image` from the stored orientation `orientation` to the upright one: 2 mirror left to
// right, 3 half turn, 4 mirror top to bottom, 5 transpose, 6 quarter turn clockwise, 7 transverse,
// 8 quarter turn anticlockwise; 1 and any other value leave it as it is. Any depth and channel
// count. Answers the turned image (the input's buffer is released when it was the only owner).
cv::Mat apply_exif_orientation(cv::Mat image, int orientation);

}  // namespace vxr_core::decode
