/*
 * Keeps the status of each model in one JSON file and checks files against their digest. Updates
 * go through set_model_status, which reads the whole manifest, changes one entry and replaces the
 * file under a process-wide mutex; queries read without that mutex and rely on the atomic
 * replacement to see a whole file. Reading is strict and answers an empty manifest for what it
 * cannot accept, so model_status then reports NotDownloaded.
 */
#include "local_model/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "lib/json.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

constexpr const char* MANIFEST_FILE = "manifest.json";
constexpr std::size_t HASH_BLOCK_BYTES = 8192;

// Serialises every read-modify-write of a manifest in this process: a download task and the
// model commands may update it at the same time.
std::mutex& manifest_update_mutex() {
  static std::mutex m;
  return m;
}

std::optional<ModelStatus> model_status_from_json(const Json& j) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "NotDownloaded") return ModelStatus::not_downloaded();
    if (s == "Downloading") return ModelStatus::downloading();
    if (s == "Downloaded") return ModelStatus::downloaded();
    return std::nullopt;
  }
  // The object must hold a text under Error and nothing else: {"Error": "x", "n": 1} is refused.
  if (j.is_object() && j.size() == 1 && j.contains("Error") && j["Error"].is_string()) {
    return ModelStatus::failed(j["Error"].get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

Json model_status_json(const ModelStatus& s) {
  switch (s.kind) {
    case ModelStatus::Kind::NotDownloaded:
      return "NotDownloaded";
    case ModelStatus::Kind::Downloading:
      return "Downloading";
    case ModelStatus::Kind::Downloaded:
      return "Downloaded";
    case ModelStatus::Kind::Error: {
      Json o = Json::object();
      o["Error"] = s.error;
      return o;
    }
  }
  return "NotDownloaded";
}

std::string ModelDownloadError::message() const {
  switch (kind) {
    case Kind::NotFound:
      return "file not found: " + detail;
    case Kind::HashMismatch:
      return "hash mismatch: expected " + expected + ", got " + got;
    case Kind::Io:
      return "IO error: " + detail;
    case Kind::Network:
      return "network error: " + detail;
  }
  return detail;
}

Manifest read_manifest(const fs::path& models_dir) {
  auto text = vxr_core::io::read_file(models_dir / MANIFEST_FILE);
  if (!text.ok() || !vxr_core::text::is_valid_utf8(*text)) return {};
  // "models" must stand exactly once at the top level; the parser keeps only the last of a
  // repeated key, so count it as it goes by.
  int models_keys = 0;
  // Depth 1 is the top-level object, so a model whose id is "models" sits at depth 2 and is not
  // counted. Returning true keeps each parsed element. With {"models": {}, "models": {}} the count
  // is 2 and the manifest is read as empty.
  auto count_models = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && parsed.get_ref<const std::string&>() == "models") {
      ++models_keys;
    }
    return true;
  };
  // The false turns parse exceptions off: malformed text gives a discarded value, tested on the
  // next line.
  Json j = Json::parse(*text, count_models, false);
  if (j.is_discarded() || !j.is_object() || models_keys != 1) return {};
  const Json& models = j["models"];
  if (!models.is_object()) return {};
  Manifest m;
  for (const auto& [id, value] : models.items()) {
    auto status = model_status_from_json(value);
    if (!status) return {};  // one bad entry makes the whole manifest unreadable
    m[id] = *status;
  }
  return m;
}

std::string serialise_manifest(const Manifest& manifest) {
  Json models = Json::object();
  for (const auto& [id, s] : manifest) models[id] = model_status_json(s);
  Json j = Json::object();
  j["models"] = std::move(models);
  // Texts that are not valid UTF-8 (a path in an error message) are written with U+FFFD.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

vxr_core::Status set_model_status(const fs::path& models_dir, const std::string& model_id, const ModelStatus& status) {
  // Held from the read to the write. Otherwise two threads could both read the old manifest, one
  // adding model a and the other model b, and the later write would drop the earlier entry. The
  // mutex is not recursive, so code running under it must not call set_model_status again.
  std::lock_guard<std::mutex> serialised(manifest_update_mutex());
  std::error_code ec;
  fs::create_directories(models_dir, ec);
  if (ec) return vxr_core::io::errno_error("cannot create", models_dir, ec.value());
  Manifest m = read_manifest(models_dir);
  m[model_id] = status;
  return vxr_core::io::write_file_atomic(models_dir / MANIFEST_FILE, serialise_manifest(m));
}

ModelStatus model_status(const fs::path& models_dir, const std::string& model_id) {
  Manifest m = read_manifest(models_dir);
  auto it = m.find(model_id);
  return it == m.end() ? ModelStatus{} : it->second;
}

fs::path model_dir(const fs::path& models_dir, const std::string& model_id) { return models_dir / model_id; }

fs::path model_file_path(const fs::path& models_dir, const std::string& model_id, const std::string& file_name) {
  return model_dir(models_dir, model_id) / file_name;
}

std::optional<ModelDownloadError> verify_file_sha256(const fs::path& path, const std::string& expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ModelDownloadError::not_found(path);
  vxr_core::Sha256 hasher;
  char block[HASH_BLOCK_BYTES];
  std::optional<ModelDownloadError> failure;
  for (;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    // An injected fault overrides what the real read answered, so the handling below runs as for a
    // real EIO.
    if (vxr_core::io::fault_injected(vxr_core::io::FaultPoint::Read, path)) {
      n = -1;
      errno = EIO;
    }
    if (n > 0) {
      // Only the n bytes just read are hashed, since a block may be partly filled: 20000 bytes can
      // arrive as 8192, 8192 and 3616, followed by 0 at the end.
      hasher.update(std::string_view(block, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) break;
    // A signal interrupted the read before it delivered data, so the same read is tried again.
    if (errno == EINTR) continue;
    if (errno == EPIPE) break;  // a broken pipe ends the input like the end of the file
    // Kept rather than returned here so that the descriptor is closed on this path too.
    failure = ModelDownloadError::io(vxr_core::io::describe_errno("cannot read", path, errno));
    break;
  }
  ::close(fd);
  if (failure) return failure;
  std::string got = hasher.finish_hex();
  if (got != expected) return ModelDownloadError::hash_mismatch(expected, std::move(got));
  return std::nullopt;
}

}  // namespace zelvor_app
