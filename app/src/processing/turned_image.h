// The working image turned a quarter or half a turn, for a reading of a page that preprocessing
// left on its side or upside down.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include <opencv2/core.hpp>

namespace zelvor_app {

// Ending of the turned working image: "<stem>.turned.tmp.jpg". Like the working copy it ends in
// "tmp.jpg", so it is never taken for a stored photo.
inline constexpr const char* TURNED_WORKING_IMAGE_EXTENSION = "turned.tmp.jpg";

enum class PageTurn { Half, QuarterClockwise, QuarterCounterClockwise };

// The turns to read a working image of `width` × `height` in, most likely first: documents are
// wider than high, so an image higher than wide is first turned a quarter each way, then half a
// turn; any other first half a turn, then a quarter each way.
std::array<PageTurn, 3> turns_to_try(int width, int height);

// The same for the working image at `pp_path`; an image that cannot be read counts as wider than
// high. Thread-safe.
std::array<PageTurn, 3> turns_to_try(const std::filesystem::path& pp_path);

// `image` turned by `turn`; the image given is released once the turned one exists, so no more
// than the two are held at once. Thread-safe.
cv::Mat turn_image(cv::Mat image, PageTurn turn);

// Decodes the working image at `pp_path`, turns it by `turn` and writes it as a JPEG to
// `out_path` (through a temporary name, so no partial image is left). Answers `out_path`, or
// nothing when the image cannot be read or written. Never throws for a bad image; thread-safe.
std::optional<std::filesystem::path> write_turned_image(const std::filesystem::path& pp_path,
                                                        const std::filesystem::path& out_path,
                                                        PageTurn turn = PageTurn::Half);

}  // namespace zelvor_app
