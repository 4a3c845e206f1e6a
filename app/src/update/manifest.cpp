/*
 * Turns manifest text into an UpdateManifest by testing that each part is present and of the right
 * JSON type before reading it, so that version, url and signature leave here as plain strings for
 * the updater to parse or verify.
 */
#include "update/manifest.h"

#include "lib/json.h"

namespace zelvor_app::update {

vxr_core::Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // test refuses along with valid non-objects such as [].
  const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return vxr_core::Error{"the update manifest is not a JSON object"};
  UpdateManifest m;
  if (!j.contains("version") || !j["version"].is_string()) return vxr_core::Error{"the update manifest has no version"};
  m.version = j["version"].get<std::string>();
  // A missing or null key leaves m.notes without a value, while "" is kept as present text.
  if (j.contains("notes") && !j["notes"].is_null()) {
    if (!j["notes"].is_string()) return vxr_core::Error{"the update manifest's notes are not text"};
    m.notes = j["notes"].get<std::string>();
  }
  if (!j.contains("platforms") || !j["platforms"].is_object() || !j["platforms"].contains(UPDATE_PLATFORM)) {
    return vxr_core::Error{std::string("the update manifest has no ") + UPDATE_PLATFORM + " entry"};
  }
  const auto& entry = j["platforms"][UPDATE_PLATFORM];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
      !entry["signature"].is_string()) {
    return vxr_core::Error{std::string("the update manifest's ") + UPDATE_PLATFORM +
                           " entry needs a url and a signature"};
  }
  m.url = entry["url"].get<std::string>();
  m.signature = entry["signature"].get<std::string>();
  return m;
}

}  // namespace zelvor_app::update
