/*
 * Routes the recognised lines of one image to the field rules of its document type. A forced type
 * skips classification, so `detected_type` is then ignored and the not-target answer cannot arise
 * here; otherwise the classifier's decision picks the branch.
 */
#include "engine/rules/rules.h"

#include "engine/rules/classify.h"
#include "engine/rules/passport.h"
#include "engine/rules/taibaozheng.h"

namespace vxr_core::engine {

EngineResult fields_from_lines(const std::vector<std::string>& lines, std::uint8_t detected_type,
                               std::uint8_t forced_type, const std::vector<LineBox>& boxes,
                               const std::vector<std::size_t>& unread_lines) {
  std::uint8_t type = forced_type;
  if (forced_type == FORCED_TYPE_NONE) {
    auto decided = rules::classify_document(lines, detected_type);
    if (std::holds_alternative<rules::NotTargetDocument>(decided)) return RecognitionError::not_target();
    type = static_cast<std::uint8_t>(std::get<DocType>(decided));
  }
  // The switch works on the raw code, so a forced value that matches neither case still gets an
  // output, with no fields filled in here.
  switch (type) {
    case static_cast<std::uint8_t>(DocType::Passport):
      return rules::apply_passport_rules(lines, unread_lines);
    case static_cast<std::uint8_t>(DocType::Taibaozheng):
      return rules::apply_taibaozheng_rules(lines, boxes, unread_lines);
    default: {
      // Identity cards, undetermined and any other code: the type is kept, no rule applies.
      EngineOutput out;
      out.doc_type = static_cast<DocType>(type);
      return out;
    }
  }
}

}  // namespace vxr_core::engine
