// The document-type decision made from the recognised text of one image: MRZ-like lines, the
// passport and travel-permit keywords, then the guess of preprocessing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/engine.h"
#include "engine/rules/line_cursor.h"

namespace vxr_core::engine::rules {

// Words that make a text a passport, tried in this order (compared upper-cased).
inline constexpr std::array<std::string_view, 4> PASSPORT_KEYWORDS = {"護照", "中華民國", "REPUBLIC OF CHINA",
                                                                      "PASSPORT"};

// Words that make a text a travel permit, tried in this order (compared as written).
inline constexpr std::array<std::string_view, 6> PERMIT_KEYWORDS = {"通行证",   "通行證",   "居民来往",
                                                                    "居民來往", "台湾居民", "台灣居民"};

static_assert(no_empty_word(PASSPORT_KEYWORDS) && no_empty_word(PERMIT_KEYWORDS));

// An MRZ-like line: after trimming White_Space at both ends, at least 30 bytes of "A"-"Z",
// "0"-"9" and "<" only. Pure.
bool is_mrz_like_line(std::string_view line);

// Advances `lines` to the next MRZ-like line and yields it trimmed; nothing when the lines are
// exhausted.
std::optional<std::string> next_mrz_like_line(TextLines& lines);

struct NotTargetDocument {};

// The type decision; the first rule that applies decides: two or more MRZ-like lines ->
// Passport; a passport keyword in the upper-cased text -> Passport; a permit keyword in the
// text -> Taibaozheng; else `detected_type` 0 -> Passport, 1 -> Taibaozheng, any other value ->
// NotTargetDocument. `lines` are the recognised lines in reading order. Pure; thread-safe.
std::variant<DocType, NotTargetDocument> classify_document(const std::vector<std::string>& lines,
                                                           std::uint8_t detected_type);

}  // namespace vxr_core::engine::rules
