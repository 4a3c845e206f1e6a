// The custom URI scheme "kardelo" through which the window loads the embedded web interface:
// kardelo://app/<path> answers the asset at /<path> (decompressed from its Brotli table) with its
// MIME type, and HTML answers carry the content security policy (CONTENT_SECURITY_POLICY of
// embedded_assets.h, shared with the test host).
#pragma once

#include <webkit2/webkit2.h>

namespace kardelo::window {

inline constexpr const char* ASSET_SCHEME = "kardelo";
inline constexpr const char* START_URI = "kardelo://app/index.html";

// Registers the scheme on `context` (main thread only) and marks it secure and CORS-enabled, so
// the pages run in a secure context under their own origin.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace kardelo::window
