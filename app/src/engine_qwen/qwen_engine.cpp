/*
 * Recognises one document through a chain of model requests. The type is settled first, because it
 * selects the field request and decides whether the passport-only steps run. An error in the type
 * or field stage ends the call, while trouble with the MRZ or the name area is logged and leaves
 * the fields already read in place. The row map is filled by request_fields, may be corrected by
 * reread_name_area, and is moved into the output last.
 */
#include "engine_qwen/qwen_engine.h"

#include <cmath>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/log.h"
#include "engine_qwen/name_roi.h"
#include "engine_qwen/prompts.h"
#include "lib/json.h"
#include "pipeline/strip_code_fences.h"
#include "project/merge.h"
#include "recognition/mrz.h"
#include "recognition/names.h"
#include "text/ascii.h"
#include "text/unicode.h"

namespace zelvor_app::engine_qwen {

namespace fs = std::filesystem;
using vxr_core::shown;
using vxr_core::engine::DocType;
using vxr_core::engine::EngineOutput;
using vxr_core::engine::EngineResult;
using vxr_core::engine::RecognitionError;

namespace {

// Result-row key and the answer key it is read from.
using FieldMap = std::vector<std::pair<const char*, const char*>>;

// Only the issue and expiry dates change name on the way: the answer's date_of_expiry becomes the
// row's passport_expiry_date. The second name of each pair must be a key that passport_prompt()
// asks for.
const FieldMap& passport_fields() {
  static const FieldMap map = {
      {"chinese_name", "chinese_name"},
      {"english_name", "english_name"},
      {"sex", "sex"},
      {"date_of_birth", "date_of_birth"},
      {"id_number", "id_number"},
      {"passport_number", "passport_number"},
      {"passport_issue_date", "date_of_issue"},
      {"passport_expiry_date", "date_of_expiry"},
      {"place_of_birth", "place_of_birth"},
      {"nationality", "nationality"},
  };
  return map;
}

// The last five pairs add a document prefix, so that a permit's valid_until is stored as
// taibaozheng_valid_until and stays apart from the passport's expiry date.
const FieldMap& taibaozheng_fields() {
  static const FieldMap map = {
      {"chinese_name", "chinese_name"},
      {"english_name", "english_name"},
      {"sex", "sex"},
      {"date_of_birth", "date_of_birth"},
      {"taibaozheng_number", "permit_number"},
      {"taibaozheng_valid_from", "valid_from"},
      {"taibaozheng_valid_until", "valid_until"},
      {"taibaozheng_issue_count", "issue_count"},
      {"taibaozheng_issuing_place", "issuing_place"},
  };
  return map;
}

// What one MRZ request yielded.
struct MrzCandidate {
  // Both lines are held after cleaning, not as the model wrote them.
  std::string line1;
  std::string line2;
  // True only when the pair parsed and the parsed record is itself valid.
  bool valid = false;
};

// Gives the empty text for a non-object, a missing key or a member that is not a string, so
// {"mrz_line1": 5} reads like an absent line.
std::string json_string_member(const SortedJson& json, const char* key) {
  if (!json.is_object()) return {};
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The document type: forced, trusted from preprocessing, or asked of the model. None for a
// document that is not read (NotTargetDocument) or a failed request.
std::variant<DocType, RecognitionError> decide_type(const QwenEngine::Infer& infer, const std::string& image_path,
                                                    std::uint8_t detected_type, float confidence,
                                                    std::uint8_t forced_type) {
  // A forced type is settled before any model request, and the detected type and confidence are
  // then ignored. Codes other than 0, 1 and FORCED_TYPE_NONE are refused.
  if (forced_type == 0) return DocType::Passport;
  if (forced_type == 1) return DocType::Taibaozheng;
  if (forced_type != vxr_core::engine::FORCED_TYPE_NONE) return RecognitionError::not_target();
  // Type 1 at confidence 0.8 is taken as a permit without a request. Type 1 at 0.2, or type 2 at
  // any confidence, goes to the model.
  if (detected_type != 2 && confidence >= DETECTED_TYPE_TRUST) {  // NaN compares false: asked
    return detected_type == 1 ? DocType::Taibaozheng : DocType::Passport;
  }
  InferenceReply reply = infer(image_path, detect_prompt());
  if (const auto* error = std::get_if<EngineError>(&reply))
    return RecognitionError::other("detect: " + error->display());
  // Lower-casing and the substring search below let an answer such as "Passport." count, although
  // the prompt asks for the bare word.
  const std::string answer =
      vxr_core::text::ascii_lower(vxr_core::text::trim(vxr_core::text::sanitize_utf8(std::get<std::string>(reply))));
  // This test runs first, so an answer holding both words counts as a passport.
  if (answer.find("passport") != std::string::npos) return DocType::Passport;
  if (answer.find("taibaozheng") != std::string::npos) return DocType::Taibaozheng;
  return RecognitionError::not_target();  // an ID card, or none of the three
}

// The field request of the type: the string members of the answer under their row keys, and a
// new row id.
std::variant<recognition::RowMap, RecognitionError> request_fields(const QwenEngine::Infer& infer,
                                                                   const std::string& image_path, bool passport) {
  // Prefix of the error texts, which tells a failed passport request from a failed permit request.
  const char* stage = passport ? "passport" : "taibaozheng";
  InferenceReply reply = infer(image_path, passport ? passport_prompt() : taibaozheng_prompt());
  if (const auto* error = std::get_if<EngineError>(&reply)) {
    return RecognitionError::other(std::string(stage) + ": " + error->display());
  }
  // The result is either the parsed JSON or the reader's message, so this call parses as well as
  // removing fences.
  auto parsed = vxr_core::pipeline::strip_code_fences(std::get<std::string>(reply));
  if (const auto* message = std::get_if<std::string>(&parsed)) {
    return RecognitionError::other(std::string(stage) + " json: " + *message);
  }
  const SortedJson& json = std::get<SortedJson>(parsed);
  recognition::RowMap fields;
  // Valid JSON that is not an object, such as [], is no error: the row then holds nothing but its
  // row_id.
  if (json.is_object()) {
    for (const auto& [row_key, answer_key] : passport ? passport_fields() : taibaozheng_fields()) {
      // Missing and non-string members leave the row without that key rather than with an empty
      // value.
      auto it = json.find(answer_key);
      if (it != json.end() && it->is_string()) recognition::row_insert(fields, row_key, it->get<std::string>());
    }
  }
  recognition::row_insert(fields, "row_id", vxr_core::project::random_row_id());
  return fields;
}

// The MRZ lines: the working image first, the photo only when that gave no valid MRZ. None when
// neither answered two lines (logged).
std::optional<std::pair<std::string, std::string>> read_mrz(const QwenEngine::Infer& infer,
                                                            const std::string& image_path,
                                                            const std::string& second_image_path) {
  std::optional<MrzCandidate> best;
  // The order matters: the working image comes first, and the photo costs a second request only if
  // the loop has not stopped on a valid pair.
  for (const std::string& image : {image_path, second_image_path}) {
    InferenceReply mrz = infer(image, mrz_prompt());
    if (const auto* error = std::get_if<EngineError>(&mrz)) {
      vxr_core::log_warn("MRZ OCR error on %s: %s", shown(image).c_str(), error->display().c_str());
      continue;
    }
    auto mrz_json = vxr_core::pipeline::strip_code_fences(std::get<std::string>(mrz));
    if (!std::holds_alternative<SortedJson>(mrz_json)) continue;
    const SortedJson& lines = std::get<SortedJson>(mrz_json);
    MrzCandidate candidate;
    candidate.line1 = recognition::clean_mrz_line1(json_string_member(lines, "mrz_line1"));
    candidate.line2 = recognition::clean_mrz_line2(json_string_member(lines, "mrz_line2"));
    const auto record = recognition::parse_mrz_pair(candidate.line1, candidate.line2);
    // A pair can parse and still be invalid, so both conditions are needed.
    candidate.valid = record && record->valid;
    // The first readable answer is kept even if invalid, and only a valid one may replace it. With
    // both invalid, the working image's lines are returned; with only the photo valid, the photo's
    // lines win.
    if (!best || candidate.valid) best = std::move(candidate);
    if (best->valid) break;
  }
  // Reached only when both requests failed or answered no JSON. An invalid pair is still returned,
  // without its valid flag.
  if (!best) {
    vxr_core::log_warn("MRZ unreadable on both preprocessed and raw images for %s", shown(image_path).c_str());
    return std::nullopt;
  }
  // The lines travel as "line 1|line 2" and are split at the first bar.
  const std::string raw = best->line1 + "|" + best->line2;
  // A bar is always found because one was just added, so both substr positions are in range.
  const auto bar = raw.find('|');
  return std::make_pair(raw.substr(0, bar), raw.substr(bar + 1));
}

// The name area, read again when the Chinese and English names disagree; every failure only
// logged.
void reread_name_area(const QwenEngine::Infer& infer, const std::string& image_path, recognition::RowMap& fields) {
  // Must come before the check below, which reads name_review from the same row. Any value but "1"
  // ends the step without another model request.
  recognition::match_chinese_english_names(fields);
  if (recognition::row_value(fields, "name_review") != "1") return;
  // The crop lies beside the working image under its own name: /tmp/a.jpg gives /tmp/a.name.jpg,
  // so the working image is not overwritten.
  const fs::path crop = fs::path(image_path).replace_extension("name.jpg");
  if (auto cropped = crop_name_roi(image_path, crop); !cropped) {
    vxr_core::log_warn("name ROI crop error on %s: %s", shown(image_path).c_str(), cropped.message().c_str());
    return;
  }
  vxr_core::log_warn("dedicated name OCR unavailable on %s: dedicated name OCR is only available on macOS",
                     shown(image_path).c_str());
  // The crop file has to exist until this request returns. It is removed right after, before the
  // reply is examined, so a failed request does not leave it behind.
  InferenceReply name = infer(crop, name_roi_prompt());
  std::error_code ec;
  // fs::remove also answers false when the file is already gone, so only a real error is logged.
  if (!fs::remove(crop, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    vxr_core::log_warn("failed to remove name ROI image %s: %s", shown(crop).c_str(), ec.message().c_str());
  }
  if (const auto* error = std::get_if<EngineError>(&name)) {
    vxr_core::log_warn("name ROI OCR error on %s: %s", shown(image_path).c_str(), error->display().c_str());
  } else {
    apply_name_roi_answer(fields, std::get<std::string>(name));
  }
}

}  // namespace

// The lambda takes over the pool handle, which therefore lives as long as the engine's request
// function.
std::shared_ptr<QwenEngine> QwenEngine::over_pool(inference::LocalSessionPoolHandle pool) {
  return std::make_shared<QwenEngine>(
      [pool = std::move(pool)](const fs::path& image, const std::string& prompt) { return pool.infer(image, prompt); });
}

EngineResult QwenEngine::recognize(const std::string& image_path, const std::string& second_image_path,
                                   std::uint8_t detected_type, float confidence, std::uint8_t forced_type) {
  auto type = decide_type(infer_, image_path, detected_type, confidence, forced_type);
  if (auto* refused = std::get_if<RecognitionError>(&type)) return *refused;
  const DocType doc_type = std::get<DocType>(type);
  const bool passport = doc_type == DocType::Passport;
  auto read = request_fields(infer_, image_path, passport);
  // Past this point nothing returns an error; the remaining steps can only add to or adjust the
  // output.
  if (auto* failed = std::get_if<RecognitionError>(&read)) return *failed;
  recognition::RowMap fields = std::move(std::get<recognition::RowMap>(read));

  EngineOutput output;
  output.doc_type = doc_type;
  if (passport) {
    // Permits skip this block, so their mrz_lines keeps its default. The second image is used for
    // nothing else.
    output.mrz_lines = read_mrz(infer_, image_path, second_image_path);
    reread_name_area(infer_, image_path, fields);
  }
  // Has to follow reread_name_area, which still works on this map; after the move it must not be
  // read.
  output.fields = std::move(fields);
  return output;
}

}  // namespace zelvor_app::engine_qwen
