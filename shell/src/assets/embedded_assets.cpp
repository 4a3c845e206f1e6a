/*
 * Finds compiled-in files by exact path, decompresses them anew on each call, and joins two into
 * one page script.
 */
#include "embedded_assets.h"

#include <brotli/decode.h>

namespace kardelo {

namespace {

constexpr const char* PAGE_BRIDGE_PATH = "/page-bridge.js";
// The bridge and the transport share one function scope, strict like a module.
constexpr const char* SCOPE_OPEN = "(function () {\n\"use strict\";\n";
// The leading newline ends a line comment left open at the script's end, which would otherwise
// swallow the brace.
constexpr const char* SCOPE_CLOSE = "\n})();\n";

}  // namespace

std::optional<LoadedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& asset : table) {
    if (path != asset.path) continue;
    std::string out(asset.plain_size, '\0');
    // Buffer capacity going in, bytes written coming out: a stream longer than plain_size fails to
    // decode, a shorter one fails the comparison.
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

std::optional<std::string> page_bridge_script(std::string_view transport_path) {
  auto bridge = load_asset(embedded_shell_assets(), PAGE_BRIDGE_PATH);
  auto transport = load_asset(embedded_shell_assets(), transport_path);
  if (!bridge || !transport) return std::nullopt;
  // The bridge's top-level statements run before the transport's.
  return SCOPE_OPEN + bridge->bytes + "\n" + transport->bytes + SCOPE_CLOSE;
}

}  // namespace kardelo
