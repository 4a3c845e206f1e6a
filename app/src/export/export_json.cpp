/*
 * Writes the rows as a JSON array of objects, in table order. Each row first becomes an
 * ExportRecord, whose values are already normalised.
 */
#include "export/export_json.h"

#include <nlohmann/json.hpp>

#include "export/export_columns.h"
#include "lib/json.h"

namespace zelvor_app::exports {

ExportRecord export_record(const vxr_core::project::ResultRow& row) {
  // The indexes follow EXPORT_COLUMNS: v[6] is the passport expiry date and v[8] the permit's end
  // date. Reordering that table without this list would put values under wrong keys.
  auto v = export_field_values(row);
  return ExportRecord{v[0], v[1], v[2], v[3], v[4],
                      v[5], v[6], v[7], v[8], mrz_json_mark(row_value(row, "mrz_validated"))};
}

std::string build_export_json(const std::vector<vxr_core::project::ResultRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    const ExportRecord r = export_record(row);
    Json o = Json::object();
    o["chinese_name"] = r.chinese_name;
    o["english_name"] = r.english_name;
    o["sex"] = r.sex;
    o["date_of_birth"] = r.date_of_birth;
    o["id_number"] = r.id_number;
    o["passport_number"] = r.passport_number;
    o["passport_expiry_date"] = r.passport_expiry_date;
    o["taibaozheng_number"] = r.taibaozheng_number;
    o["taibaozheng_valid_until"] = r.taibaozheng_valid_until;
    o["mrz_validated"] = r.mrz_validated;
    list.push_back(std::move(o));
  }
  // Indents by two, leaves Chinese text unescaped, and replaces invalid UTF-8 instead of throwing.
  return list.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zelvor_app::exports
