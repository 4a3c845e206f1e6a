// The model manifest (local_models/manifest.json): per model id, whether it is downloaded,
// downloading or failed; the paths of a model's folder and files; the SHA-256 check of a file.
//
// Every operation takes the models folder (AppState::models_dir). Nothing is cached: every query
// reads the file again. Updates are serialised in this process and written atomically.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "lib/json.h"
#include "local_model/catalogue.h"

namespace zelvor_app {

struct ModelStatus {
  enum class Kind { NotDownloaded, Downloading, Downloaded, Error };
  Kind kind = Kind::NotDownloaded;
  std::string error;  // the failure text when kind == Error

  static ModelStatus not_downloaded() { return {}; }
  static ModelStatus downloading() { return {Kind::Downloading, {}}; }
  static ModelStatus downloaded() { return {Kind::Downloaded, {}}; }
  static ModelStatus failed(std::string text) { return {Kind::Error, std::move(text)}; }

  bool operator==(const ModelStatus&) const = default;
};

// "NotDownloaded", "Downloading", "Downloaded" or {"Error": text}.
Json model_status_json(const ModelStatus& s);

// The persisted record: model id -> status.
using Manifest = std::map<std::string, ModelStatus>;

// The error of a model download and of the file check, with its display message.
struct ModelDownloadError {
  enum class Kind { NotFound, HashMismatch, Io, Network };
  Kind kind;
  std::string detail;    // NotFound: the path; Io/Network: the description
  std::string expected;  // HashMismatch only
  std::string got;       // HashMismatch only

  static ModelDownloadError not_found(const std::filesystem::path& p) { return {Kind::NotFound, p.string(), {}, {}}; }
  static ModelDownloadError io(std::string description) { return {Kind::Io, std::move(description), {}, {}}; }
  static ModelDownloadError network(std::string description) { return {Kind::Network, std::move(description), {}, {}}; }
  static ModelDownloadError hash_mismatch(std::string expected, std::string got) {
    return {Kind::HashMismatch, {}, std::move(expected), std::move(got)};
  }

  // "file not found: {}", "hash mismatch: expected {}, got {}", "IO error: {}", "network error: {}".
  std::string message() const;
};

// The manifest of the models folder. A missing, unreadable or non-UTF-8 file, malformed JSON, a
// top level without exactly one "models" key, or an unknown status form gives an empty manifest.
// Other top-level keys are skipped; an id listed twice takes its later value. Never fails.
Manifest read_manifest(const std::filesystem::path& models_dir);

// The manifest text: pretty-printed with two-space indentation, no line break at the end.
std::string serialise_manifest(const Manifest& manifest);

// Creates the models folder (with its parents) and rewrites manifest.json with the id's status
// replaced; an unreadable manifest counts as empty. The read-modify-write is serialised across
// all threads of the process and the file is replaced atomically. Answers the I/O error's text.
vxr_core::Status set_model_status(const std::filesystem::path& models_dir, const std::string& model_id,
                                  const ModelStatus& status);

// The model's status; NotDownloaded when the manifest or the id is missing. Never fails.
ModelStatus model_status(const std::filesystem::path& models_dir, const std::string& model_id);

// <models_dir>/<model_id> and <models_dir>/<model_id>/<file_name>; they only join paths.
std::filesystem::path model_dir(const std::filesystem::path& models_dir, const std::string& model_id);
std::filesystem::path model_file_path(const std::filesystem::path& models_dir, const std::string& model_id,
                                      const std::string& file_name);

// Streams the file through SHA-256 in 8192-byte blocks and compares the lower-case digits with
// `expected` byte for byte. NotFound when the file cannot be opened, Io for a failed read,
// HashMismatch for a different digest. Never changes the file. Thread-safe.
std::optional<ModelDownloadError> verify_file_sha256(const std::filesystem::path& path, const std::string& expected);

}  // namespace zelvor_app
