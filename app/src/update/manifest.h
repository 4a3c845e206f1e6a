// The update manifest latest.json served by the update endpoint:
//
//   {
//     "version": "1.7.0",                       offered version (semantic version)
//     "notes": "…" | null,                       release notes (optional)
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/kardelo-1.7.0-linux-x86_64.tar.gz",   the package, HTTPS only
//         "signature": "…"                      Base64 of the package's whole .minisig file
//       }
//     }
//   }
//
// Other keys and other platforms are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvor_app::update {

inline constexpr const char* UPDATE_PLATFORM = "linux-x86_64";

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Parses the manifest text. Errors say which part is missing or malformed.
vxr_core::Result<UpdateManifest> parse_update_manifest(std::string_view text);

}  // namespace zelvor_app::update
