// The working image turned half a turn, for a reading of a page that preprocessing may have
// turned upside down.
#pragma once

#include <filesystem>
#include <optional>

namespace zelvor_app {

// Ending of the turned working image: "<stem>.turned.tmp.jpg". Like the working copy it ends in
// "tmp.jpg", so it is never taken for a stored photo.
inline constexpr const char* TURNED_WORKING_IMAGE_EXTENSION = "turned.tmp.jpg";

// Decodes the working image at `pp_path`, turns it 180° and writes it as a JPEG to `out_path`
// (through a temporary name, so no partial image is left). Answers `out_path`, or nothing when
// the image cannot be read or written. Never throws for a bad image; thread-safe.
std::optional<std::filesystem::path> write_turned_image(const std::filesystem::path& pp_path,
                                                        const std::filesystem::path& out_path);

}  // namespace zelvor_app
