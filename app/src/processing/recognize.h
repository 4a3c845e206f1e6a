// One engine reading of a preprocessed photo: retries of failed readings, and a second reading
// as the other document type when the numbers found contradict the type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "engine/engine.h"
#include "preprocess/records.h"
#include "processing/semaphore.h"
#include "project/result_row.h"

namespace zelvor_app {

using vxr_core::engine::DocType;
using vxr_core::engine::RecognitionEngine;
using vxr_core::engine::RecognitionError;
using vxr_core::project::ResultRow;

// A row map, NotTargetDocument (skipped) or Other with a text (failed).
using RecognitionResult = std::variant<ResultRow, RecognitionError>;

// Maps an engine output onto result-row columns: (type, fields, MRZ lines, photo file name).
using RowMapper =
    std::function<ResultRow(DocType, const std::map<std::string, std::string>&,
                            const std::optional<std::pair<std::string, std::string>>&, const std::string&)>;

struct ReadingArgs {
  std::filesystem::path photo_path;  // the stored photo; only its file name is used
  std::filesystem::path pp_path;     // the working image the engine reads
  std::filesystem::path tmp_path;    // the plain copy, the engine's second image
  // The class preprocessing guessed, passed to the engine as detected_type, and its confidence.
  vxr_core::preprocess::DocClass detected_class = vxr_core::preprocess::DocClass::Unknown;
  float score = 0.0f;
};

// True when name_review, field_review or doc_type_review holds exactly "1".
bool needs_review(const ResultRow& row);

// One reading with a possible reclassifying second reading. Runs on the calling thread.
RecognitionResult recognize_document(const ReadingArgs& args, RecognitionEngine& engine, const RowMapper& map_row);

// Takes one permit of `vlm_semaphore` per reading; retries an Other outcome up to twice (and a
// NotTargetDocument as well when `vlm_permits` is 2 or more), each retry holding all permits.
RecognitionResult recognize_with_retry(const ReadingArgs& args, RecognitionEngine& engine, Semaphore& vlm_semaphore,
                                       std::uint64_t vlm_permits, const RowMapper& map_row);

}  // namespace zelvor_app
