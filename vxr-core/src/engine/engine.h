// The recognition engine interface shared by the PP-OCR engine and the vision-language engine:
// document-type codes, the output of one reading and its error type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace vxr_core::engine {

enum class DocType : std::uint8_t { Passport = 0, Taibaozheng = 1, IdCard = 2, Undetermined = 3 };

// As `forced_type` of `recognize`: decide the type from the text.
inline constexpr std::uint8_t FORCED_TYPE_NONE = 4;

// Where a recognised line lies on the working image it was read from, in pixels, both corners
// inclusive (the axis-aligned box the detector found).
struct LineBox {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
  bool operator==(const LineBox&) const = default;
};

struct EngineOutput {
  std::optional<std::pair<std::string, std::string>> mrz_lines;  // cleaned MRZ line 1 and line 2
  std::map<std::string, std::string> fields;
  DocType doc_type = DocType::Passport;
};

struct RecognitionError {
  enum class Kind { NotTargetDocument, Other };
  Kind kind = Kind::Other;
  std::string text;  // the failure text of Other

  static RecognitionError not_target() { return {Kind::NotTargetDocument, {}}; }
  static RecognitionError other(std::string t) { return {Kind::Other, std::move(t)}; }
  // "not a target document" or "recognition failed: " + text.
  std::string display() const {
    return kind == Kind::NotTargetDocument ? "not a target document" : "recognition failed: " + text;
  }
};

using EngineResult = std::variant<EngineOutput, RecognitionError>;

// One reading of a document image. Engines are shared (shared_ptr) and may be called from
// several threads at once; an engine keeps no per-call state.
class RecognitionEngine {
 public:
  virtual ~RecognitionEngine() = default;
  // Reads the working image `image_path`. `second_image_path` is the photo itself (read only by
  // the vision-language engine); `detected_type` is preprocessing's DocClass code (0 passport,
  // 1 travel permit, other: no guess) with its `confidence`; `forced_type` 0..3 reads the image
  // as that type, 4 decides it from the text. Runs to its end on the calling thread.
  virtual EngineResult recognize(const std::string& image_path, const std::string& second_image_path,
                                 std::uint8_t detected_type, float confidence, std::uint8_t forced_type) = 0;
};

}  // namespace vxr_core::engine
