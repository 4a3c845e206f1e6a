// The blocking part of one photo's processing: the stored photo is unscrambled into its plain
// working copy <stem>.tmp.jpg, decoded, run through the preprocessing chain, and the working
// image is written as <stem>.pp.jpg beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "preprocess/records.h"
#include "processing/job.h"

namespace zelvor_app {

// Largest decoded image accepted, in bytes.
inline constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = 536870912;

// The photo's path with its extension replaced: "3fa9c2d1.jpeg" + "tmp.jpg" → "3fa9c2d1.tmp.jpg".
std::filesystem::path working_file_path(const std::filesystem::path& photo, const std::string& extension);

// The decoded size a JPEG or PNG header promises (width × height × channels × bytes per
// sample), or none when the header cannot be read.
std::optional<std::uint64_t> promised_decoded_bytes(std::string_view bytes);

// Runs the whole task; none when anything failed (the working copy is then removed). Never
// throws for bad input. Thread-safe: two tasks never work on the same photo.
std::optional<PreprocessedImage> preprocess_image_task(const std::filesystem::path& photo,
                                                       const vxr_core::preprocess::PreprocessOptions& options);

}  // namespace zelvor_app
