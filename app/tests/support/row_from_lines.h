// The result row that a photo's recognised lines give: the document rules, then the mapping to
// the row, as a run does for one reading. A page the rules find no document on fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "engine/rules/rules.h"
#include "recognition/mapping.h"

namespace mapping_test {

// `unread_lines`: the positions of the lines the recogniser marked as holding a character it could
// not read.
inline zelvor_app::recognition::RowMap row_of(const std::vector<std::string>& lines,
                                              const std::vector<std::size_t>& unread_lines = {}) {
  using zelvor_app::recognition::RowMap;
  auto result = vxr_core::engine::fields_from_lines(lines, 2, vxr_core::engine::FORCED_TYPE_NONE, {}, unread_lines);
  const auto* out = std::get_if<vxr_core::engine::EngineOutput>(&result);
  if (!out) {
    ADD_FAILURE() << "no document read";
    return {};
  }
  return zelvor_app::recognition::map_engine_output(out->doc_type, RowMap(out->fields.begin(), out->fields.end()),
                                                    out->mrz_lines, "p.jpg");
}

}  // namespace mapping_test
