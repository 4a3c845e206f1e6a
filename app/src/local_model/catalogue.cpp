#include "local_model/catalogue.h"

namespace zelvor_app {

namespace {

constexpr const char* QWEN_REPO = "ggml-org/Qwen3-VL-2B-Instruct-GGUF";

// The digests of the two published files of the repository at revision
// ea6a11058182570be6436b9a2e4ee7f7b49f908d (the sizes below are theirs). A download is kept only
// when each file has exactly its digest; anything else the hub serves under these names (a later
// revision of the repository, a damaged transfer) ends with "hash mismatch: expected ..., got ..."
// and is deleted.
constexpr const char* QWEN_WEIGHTS_SHA256 = "b7802e29f71a9e5b5e3f83f613df898a2204342dcea71a231ea501d481813c39";
constexpr const char* QWEN_MMPROJ_SHA256 = "69066c8f279ec85ff48ab4059f6ebba0d2932ca57667f2bbdac7d9805bca9e7b";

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
