#include "local_model/catalogue.h"

namespace zelvor_app {

namespace {

constexpr const char* QWEN_REPO = "ggml-org/Qwen3-VL-2B-Instruct-GGUF";

// The digests of the two published files. They could not be read from the hub on the machine
// this was written on; until they are filled in, a download of the real files ends with
// "hash mismatch: expected ..., got <the file's digest>" and nothing is marked Downloaded.
constexpr const char* QWEN_WEIGHTS_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr const char* QWEN_MMPROJ_SHA256 = "0000000000000000000000000000000000000000000000000000000000000000";

const std::vector<LocalModelSpec>& catalogue() {
  static const std::vector<LocalModelSpec> entries = {
      LocalModelSpec{
          .id = UPGRADE_MODEL_ID,
          .name = "Qwen3-VL-2B-Instruct",
          .quantization = "Q8_0",
          .engine = "GGUF",
          .description = "Lightweight instruction-following VLM (2B). Smallest Qwen3 vision model.",
          .files = {ModelFileSpec{"Qwen3-VL-2B-Instruct-Q8_0.gguf", QWEN_REPO, QWEN_WEIGHTS_SHA256, 1834427296ULL},
                    ModelFileSpec{"mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf", QWEN_REPO, QWEN_MMPROJ_SHA256,
                                  445053056ULL}},
          .total_size_bytes = 2279480352ULL,
          .min_ram_gb = 4,
      },
  };
  return entries;
}

}  // namespace

std::span<const LocalModelSpec> local_model_catalogue() { return catalogue(); }

const LocalModelSpec* find_catalogue_model(const std::string& model_id) {
  for (const auto& entry : catalogue()) {
    if (entry.id == model_id) return &entry;
  }
  return nullptr;
}

}  // namespace zelvor_app
