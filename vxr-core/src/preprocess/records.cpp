/*
 * Maps the shared enums and an optional row number to fixed text.
 */
#include "preprocess/records.h"

namespace vxr_core::preprocess {

const char* side_name(Side side) {
  switch (side) {
    case Side::Top:
      return "Top";
    case Side::Bottom:
      return "Bottom";
    case Side::Left:
      return "Left";
    case Side::Right:
      return "Right";
    case Side::None:
      // Shares the final return with values outside the enum, so the result is never null.
      break;
  }
  return "None";
}

const char* doc_class_name(DocClass cls) {
  switch (cls) {
    case DocClass::TaiwanPassport:
      return "TaiwanPassport";
    case DocClass::TaibaoZheng:
      return "TaibaoZheng";
    case DocClass::Unknown:
      break;
  }
  return "Unknown";
}

std::string optional_row_text(std::optional<std::uint32_t> row) {
  if (!row) return "None";
  // Row 0 prints as Some(0), which keeps it distinct from no row.
  return "Some(" + std::to_string(*row) + ")";
}

}  // namespace vxr_core::preprocess
