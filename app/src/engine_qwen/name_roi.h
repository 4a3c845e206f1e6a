// The name area of a normalised passport page: cutting it out for a dedicated model request,
// and applying the model's answer when it offers a better Chinese name that fits the English
// name.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "recognition/row_map.h"

namespace zelvor_app::engine_qwen {

// Fractions of the page's width and height that bound the name area, and the crop handling.
inline constexpr float NAME_ROI_LEFT = 0.28f;
inline constexpr float NAME_ROI_TOP = 0.20f;
inline constexpr float NAME_ROI_RIGHT = 0.66f;
inline constexpr float NAME_ROI_BOTTOM = 0.50f;
inline constexpr int NAME_ROI_MIN_WIDTH = 900;  // narrower crops are enlarged twice (Lanczos3)
inline constexpr int NAME_ROI_JPEG_QUALITY = 75;

// Cuts the name area out of the image at `source` (enlarged × 2 when narrower than 900 pixels)
// and writes it to `target` as JPEG, creating the target's folders. Errors: the source cannot
// be read or decoded, or the target cannot be written (strerror + path). Thread-safe.
vxr_core::Status crop_name_roi(const std::filesystem::path& source, const std::filesystem::path& target);

// The CJK ideographs and name dots (U+00B7, U+30FB) of `text`, in order; nothing when no
// ideograph is left. Pure.
std::optional<std::string> extract_chinese_name(std::string_view text);

// Reads the answer to the name-area request (JSON with chinese_name or name, or plain lines)
// and puts the first candidate into chinese_name that has more ideographs than the current
// name, at least as many as the English name has words, and keeps the current ideographs in
// order; then re-decides name_review. Changes nothing otherwise. Never fails.
void apply_name_roi_answer(recognition::RowMap& fields, std::string_view answer);

}  // namespace zelvor_app::engine_qwen
