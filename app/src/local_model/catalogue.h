// The built-in catalogue of downloadable local models: what each model is, which files make it
// up, how large they are and which SHA-256 digest each must have. Read-only, compiled in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zelvor_app {

// The built-in PP-OCR engine, always present.
inline constexpr const char* BUILTIN_ENGINE_ID = "ppocr-v6";
// The one downloadable model.
inline constexpr const char* UPGRADE_MODEL_ID = "qwen3-vl-2b-q8";

// One file of a model.
struct ModelFileSpec {
  std::string file_name;  // name inside the model's folder; last segment of its address
  std::string repo;       // repository path on the model hub
  std::string sha256;     // expected digest, 64 lower-case hexadecimal digits
  std::uint64_t size_bytes = 0;
};

// One catalogue entry.
struct LocalModelSpec {
  std::string id;  // model id, manifest key and folder name
  std::string name;
  std::string quantization;
  std::string engine;
  std::string description;
  std::vector<ModelFileSpec> files;  // in download order
  std::uint64_t total_size_bytes = 0;
  std::uint64_t min_ram_gb = 0;
};

// The catalogue, in its fixed order. Thread-safe (built once, never changed).
std::span<const LocalModelSpec> local_model_catalogue();

// The entry whose id equals `model_id` byte for byte, or null.
const LocalModelSpec* find_catalogue_model(const std::string& model_id);

}  // namespace zelvor_app
