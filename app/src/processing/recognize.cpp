/*
 * Turns one preprocessed photo into a result row: the engine reads the images, the mapper makes
 * columns of its output, and numbers that contradict the document type send the same images back
 * with the other type forced. The retry wrapper runs that whole sequence inside one semaphore
 * hold, so a reading and its reclassifying second reading share their permits. Engine failures
 * travel as values in the result variant, and no state is kept here between calls.
 */
#include "processing/recognize.h"

#include "text/unicode.h"

namespace zelvor_app {

namespace {

std::string column(const ResultRow& row, const char* key) {
  auto it = row.find(key);
  return it == row.end() ? std::string() : it->second;
}

bool is_digits(const std::string& value, std::size_t n) {
  const std::string t = vxr_core::text::trim(value);
  if (t.size() != n) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The type to read the image again as, when the numbers of the first row contradict its type.
std::optional<DocType> reclassification(DocType type, const ResultRow& row) {
  if (type == DocType::Taibaozheng) {
    // Nine digits is the length the passport branch below accepts as a passport number.
    if (is_digits(column(row, "taibaozheng_number"), 9)) return DocType::Passport;
    return std::nullopt;
  }
  if (type != DocType::Passport) return std::nullopt;
  const std::string validated = column(row, "mrz_validated");
  if (validated == "true" || validated == "manual") return std::nullopt;
  // A page that holds a zone is a passport whatever its numbers say: an eight-digit document
  // number is a misread zone, which the reading without the enhancement chain may still mend.
  if (!vxr_core::text::trim(column(row, "mrz_raw")).empty()) return std::nullopt;
  const bool id8 = is_digits(column(row, "id_number"), 8);
  const bool passport9 = is_digits(column(row, "passport_number"), 9);
  const bool passport8 = is_digits(column(row, "passport_number"), 8);
  // An id_number of 12345678 with no passport number gives Taibaozheng; beside the passport number
  // 123456789 the passport type stands.
  if (id8 && !passport9) return DocType::Taibaozheng;
  if (!id8 && passport8) return DocType::Taibaozheng;
  return std::nullopt;
}

}  // namespace

bool needs_review(const ResultRow& row) {
  for (const char* key : {"name_review", "field_review", "doc_type_review"}) {
    auto it = row.find(key);
    if (it != row.end() && it->second == "1") return true;
  }
  return false;
}

RecognitionResult recognize_document(const ReadingArgs& args, RecognitionEngine& engine, const RowMapper& map_row) {
  const std::string file_name = args.photo_path.filename().string();
  if (file_name.empty() || !vxr_core::text::is_valid_utf8(file_name)) {
    return RecognitionError::other("invalid filename");
  }
  auto first =
      engine.recognize(args.pp_path.string(), args.tmp_path.string(), static_cast<std::uint8_t>(args.detected_class),
                       args.score, vxr_core::engine::FORCED_TYPE_NONE);
  if (auto* error = std::get_if<RecognitionError>(&first)) return *error;
  const auto& output = std::get<vxr_core::engine::EngineOutput>(first);
  ResultRow row = map_row(output.doc_type, output.fields, output.mrz_lines, file_name);

  auto other_type = reclassification(output.doc_type, row);
  if (!other_type) return row;
  auto second =
      engine.recognize(args.pp_path.string(), args.tmp_path.string(), static_cast<std::uint8_t>(args.detected_class),
                       args.score, static_cast<std::uint8_t>(*other_type));
  // A failed second reading costs nothing: the first row stands, and the caller sees a success it
  // does not retry.
  if (std::holds_alternative<RecognitionError>(second)) return row;
  const auto& again = std::get<vxr_core::engine::EngineOutput>(second);
  // Mapped by the forced type, not by the type the engine reports, and not checked for
  // contradictions again, so one call makes at most two readings.
  ResultRow reread = map_row(*other_type, again.fields, again.mrz_lines, file_name);
  reread["field_corrected"] = "doc_type_reclassified";
  return reread;
}

RecognitionResult recognize_with_retry(const ReadingArgs& args, RecognitionEngine& engine, Semaphore& vlm_semaphore,
                                       std::uint64_t vlm_permits, const RowMapper& map_row) {
  // The permit must be given back before the retries: one that waits for all permits while this
  // one was still held would never get them.
  RecognitionResult kept = [&] {
    SemaphorePermit permit(vlm_semaphore, 1);
    return recognize_document(args, engine, map_row);
  }();
  if (std::holds_alternative<ResultRow>(kept)) return kept;
  const auto& error = std::get<RecognitionError>(kept);
  // With a single permit, a retry would hold no more than the first reading did.
  if (error.kind == RecognitionError::Kind::NotTargetDocument && vlm_permits <= 1) return kept;
  for (int retry = 0; retry < 2; ++retry) {
    RecognitionResult again = [&] {
      SemaphorePermit permits(vlm_semaphore, vlm_permits);
      return recognize_document(args, engine, map_row);
    }();
    const auto* e = std::get_if<RecognitionError>(&again);
    // A row or a NotTargetDocument ends the retries; after two more Other failures the last error
    // is returned, not the first.
    if (!e || e->kind != RecognitionError::Kind::Other) return again;
    kept = std::move(again);
  }
  return kept;
}

}  // namespace zelvor_app
