// The thread's face detector and the MRZ band locator in the form the crop steps take them.
#pragma once

#include "preprocess/face_input.h"
#include "preprocess/geometry/mrz_bottom.h"

namespace vxr_core::preprocess {

// detect_face of the calling thread's detector, as a FaceFinder. Thread-safe: every thread
// uses its own detector.
FaceFinder thread_face_finder();

// locate_mrz_band, as an MrzBandLocator.
MrzBandLocator mrz_band_locator();

}  // namespace vxr_core::preprocess
