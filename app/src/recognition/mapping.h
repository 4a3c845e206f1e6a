// Mapping of one engine reading onto the row map of a result row: source columns, the MRZ
// cross-check, the English and Chinese names, the repair of exchanged numbers and the review flags.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "recognition/row_map.h"

namespace zelvor_app::recognition {

// Turns the parts of one `EngineOutput` into a row map and returns it (the same map, changed).
// `doc_type` may differ from the engine's own when a photo was read again as the other type;
// `file_name` is the stored photo's file name. A passport gets `source_files`, `passport_source`,
// `mrz_raw`/`mrz_validated` (only with `mrz_lines`), the MRZ values, the names settled and the
// review flags; a travel permit its source columns and review flags; any other type comes back
// exactly as delivered. The engine keys `english_name_visible` and `chinese_name_candidates` are
// consumed on the passport path. Never fails; pure apart from today's local date and year.
RowMap map_engine_output(vxr_core::engine::DocType doc_type, RowMap fields,
                         const std::optional<std::pair<std::string, std::string>>& mrz_lines,
                         const std::string& file_name);

}  // namespace zelvor_app::recognition
