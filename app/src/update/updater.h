// The updater: checks the update feed, downloads the offered package with progress, verifies its
// minisign signature and installs it. Settings are compiled in (deployment); a test build may
// take a loopback feed, its key and its certificate from the environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "update/minisign.h"

namespace zelvor_app::update {

// The text of "no update" for an install request.
inline constexpr const char* NO_UPDATE_TEXT = "目前已是最新版本，無更新可安裝。";

struct UpdaterSettings {
  std::string endpoint;         // HTTPS address of latest.json
  std::string pubkey;           // Base64 of the minisign public-key file (152 characters)
  std::string ca_file;          // a CA bundle trusted instead of the system's (test feed only)
  std::string current_version;  // the running version
};

// The compiled-in settings; in a build with the test feed enabled, KARDELO_UPDATE_ENDPOINT (an
// https address on 127.0.0.1, localhost or [::1] only), KARDELO_UPDATE_PUBKEY and
// KARDELO_UPDATE_CA_FILE replace them. Thread-safe (reads the environment only).
UpdaterSettings compiled_updater_settings();

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// One received piece of the package: its length and the announced total (none when unknown).
using ChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Checks the settings (an https endpoint, a well-formed public key). Errors say what is wrong.
  static vxr_core::Result<Updater> obtain(UpdaterSettings settings);

  // Fetches the manifest and compares its version with the running one: the offer when it is
  // newer, none otherwise. Errors: network, HTTP status, manifest, version texts.
  vxr_core::Result<std::optional<UpdateOffer>> check() const;

  // Downloads the offer's package beside `prefix` with `on_chunk` called once per received piece
  // (before the piece is kept), verifies the signature, then installs it into `prefix`. A
  // download answered outside 2xx fails with "Download request failed with status: <code>
  // <reason>" before any piece. Nothing is installed unless the signature verifies.
  vxr_core::Status download_and_install(const UpdateOffer& offer, const std::filesystem::path& prefix,
                                        const ChunkCallback& on_chunk) const;

 private:
  Updater(UpdaterSettings settings, MinisignKey key) : settings_(std::move(settings)), key_(key) {}
  UpdaterSettings settings_;
  MinisignKey key_;
};

}  // namespace zelvor_app::update
