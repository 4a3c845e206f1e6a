// Files compiled into the program, Brotli-compressed, looked up by request path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kardelo {

struct EmbeddedAsset {
  const char* path;  // request path, beginning with "/"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t plain_size;
};

// The web interface: index.html, styles.css and js/.
std::span<const EmbeddedAsset> embedded_ui_assets();
// The host's own page scripts: the page bridge and each host's transport of it.
std::span<const EmbeddedAsset> embedded_shell_assets();

struct LoadedAsset {
  std::string mime;
  std::string bytes;
};

// Finds `path` in `table` and decompresses it; none when absent or corrupt.
std::optional<LoadedAsset> load_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The page bridge script of one host: the shared bridge (/page-bridge.js) and the host's
// transport script (`transport_path` in the shell assets, e.g. "/window-transport.js") in one
// strict function scope, so that neither leaves a name in the page's global scope. None when
// either is missing from the program.
std::optional<std::string> page_bridge_script(std::string_view transport_path);

// The content security policy of every HTML answer of both hosts. The window's bridge talks to
// the core through WebKit's script message handler, which no network policy governs, and the
// test host's over the page's own origin, so the pages may connect to nothing but their origin.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; img-src 'self' blob: data:; "
    "connect-src 'self'";

}  // namespace kardelo
