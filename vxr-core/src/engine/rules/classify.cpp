/*
 * Joins the recognised lines into one text and tests it from the strongest evidence to the
 * weakest, falling back on the caller's guess only when the text settles nothing. The MRZ count
 * advances one cursor over that text, so each line is counted once.
 */
#include "engine/rules/classify.h"

#include "text/ascii.h"
#include "text/unicode.h"

namespace vxr_core::engine::rules {

namespace {

constexpr std::size_t MRZ_LIKE_MIN_LENGTH = 30;

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

bool is_mrz_like_line(std::string_view line) {
  const std::string t = text::trim(line);
  if (t.size() < MRZ_LIKE_MIN_LENGTH) return false;
  // A space or lower-case letter inside the line disqualifies it; nothing is cleaned first.
  for (char c : t)
    if (!text::is_ascii_upper(c) && !text::is_ascii_digit(c) && c != '<') return false;
  return true;
}

std::optional<std::string> next_mrz_like_line(TextLines& lines) {
  while (std::optional<std::string_view> line = lines.next()) {
    if (is_mrz_like_line(*line)) return text::trim(*line);
  }
  return std::nullopt;
}

std::variant<DocType, NotTargetDocument> classify_document(const std::vector<std::string>& lines,
                                                           std::uint8_t detected_type) {
  std::optional<DocType> decided;
  {
    // The joined text and its upper-case copy live only for the decision.
    const std::string joined = join_lines(lines);
    const std::string upper = text::to_upper(joined);

    // The cursor only views `joined`, which must outlive it.
    TextLines text_lines(joined);
    int mrz_like = 0;
    while (mrz_like < 2 && next_mrz_like_line(text_lines)) ++mrz_like;
    // A single MRZ-like line decides nothing by itself.
    if (mrz_like >= 2) decided = DocType::Passport;

    // The `!decided` guards keep the order: a text with both "中華民國" and "通行證" is a Passport.
    for (std::size_t i = 0; !decided && i < PASSPORT_KEYWORDS.size(); ++i) {
      if (upper.find(text::to_upper(PASSPORT_KEYWORDS[i])) != std::string::npos) decided = DocType::Passport;
    }
    for (std::size_t i = 0; !decided && i < PERMIT_KEYWORDS.size(); ++i) {
      if (joined.find(PERMIT_KEYWORDS[i]) != std::string::npos) decided = DocType::Taibaozheng;
    }
  }
  if (decided) return *decided;
  if (detected_type == 0) return DocType::Passport;
  if (detected_type == 1) return DocType::Taibaozheng;
  return NotTargetDocument{};
}

}  // namespace vxr_core::engine::rules
