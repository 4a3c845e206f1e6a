#include "embedded_assets.h"

#include <brotli/decode.h>

namespace kardelo {

std::optional<LoadedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& asset : table) {
    if (path != asset.path) continue;
    std::string out(asset.plain_size, '\0');
    size_t decoded = out.size();
    if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, reinterpret_cast<uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != asset.plain_size) {
      return std::nullopt;
    }
    return LoadedAsset{asset.mime, std::move(out)};
  }
  return std::nullopt;
}

}  // namespace kardelo
