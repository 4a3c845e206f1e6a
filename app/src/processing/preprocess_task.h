// The blocking part of one photo's processing: the stored photo is unscrambled into its plain
// working copy <stem>.tmp.jpg, decoded, run through the preprocessing chain, and the working
// image is written as <stem>.pp.jpg beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "preprocess/records.h"
#include "processing/job.h"
#include "processing/turned_image.h"

namespace zelvor_app {

// The photo's path with its extension replaced: "3fa9c2d1.jpeg" + "tmp.jpg" → "3fa9c2d1.tmp.jpg".
std::filesystem::path working_file_path(const std::filesystem::path& photo, const std::string& extension);

// Ending of the working image made without the enhancement chain: "<stem>.plain.tmp.jpg". Like
// the working copy it ends in "tmp.jpg", so it is never taken for a stored photo and an
// interrupted run's leftover is removed with the working copies.
inline constexpr const char* PLAIN_WORKING_IMAGE_EXTENSION = "plain.tmp.jpg";

// `options` with every stage of the enhancement chain switched off (smoothing, illumination,
// luma equalisation, sharpening, highlight compression); every other step as given.
vxr_core::preprocess::PreprocessOptions without_enhancement_chain(vxr_core::preprocess::PreprocessOptions options);

// Ending of the working image of a photo preprocessed turned: "<stem>.turned.tmp.jpg", the name of
// the turned working image (turned_image.h); the two are never made for one photo at once.
inline constexpr const char* TURNED_PREPROCESSED_IMAGE_EXTENSION = TURNED_WORKING_IMAGE_EXTENSION;

// Runs the whole task; none when anything failed (the working copy is then removed), after one
// log line naming the photo and the cause (unreadable, not decodable and why, the working image
// not written); a photo decoded with grey fill for a missing end is one warning line. The working
// image is written as the photo's name with `image_extension` ("pp.jpg": <stem>.pp.jpg). With a
// `turn`, the decoded photo is turned before the chain runs, so every step (the class, the
// orientation, the crops) judges the photo as turned; the turn holds the decoded photo and its
// turned copy, no more than a step's copy beside it, within the photo's share of the budget. Never
// throws for bad input; an exception from elsewhere (out of memory, a failing write) passes
// through, and the working copy is removed then too. Thread-safe: two tasks never work on the
// same photo.
std::optional<PreprocessedImage> preprocess_image_task(const std::filesystem::path& photo,
                                                       const vxr_core::preprocess::PreprocessOptions& options,
                                                       const std::string& image_extension = "pp.jpg",
                                                       std::optional<PageTurn> turn = std::nullopt);

}  // namespace zelvor_app
