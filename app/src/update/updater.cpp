/*
 * Carries an update from the feed to the swapped-in copy. obtain checks the settings and parses
 * the key, check fetches the manifest and makes an offer only for a strictly newer version, and
 * download_and_install streams the offered package into a work folder while hashing it. The
 * signature is verified over that hash before install_package is given the file. The offer itself
 * travels through the caller, from check to download_and_install.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/atomic_file.h"
#include "lib/http_client.h"
#include "update/app_version.h"
#include "update/https_client.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/semver.h"

#ifndef KARDELO_UPDATE_ENDPOINT
#define KARDELO_UPDATE_ENDPOINT ""
#endif
#ifndef KARDELO_UPDATE_PUBKEY
#define KARDELO_UPDATE_PUBKEY ""
#endif

namespace zelvor_app::update {

namespace fs = std::filesystem;
using vxr_core::Error;

namespace {

// 1 << 20 bytes is 1 MiB. check() holds the manifest in memory whole, so this bounds what a server
// can make it store.
constexpr std::size_t MANIFEST_LIMIT = 1 << 20;

// Gives "404 Not Found", or just "404" without a trailing space when there is no reason text.
std::string status_text(const HttpsStatus& s) {
  return std::to_string(s.code) + (s.reason.empty() ? "" : " " + s.reason);
}

#if KARDELO_UPDATE_TEST_FEED
// A test feed must be served from this machine.
bool is_loopback_https(const std::string& url) {
  // Each prefix ends in ':' or '/', so a longer host name that merely begins with localhost does
  // not match.
  for (const char* prefix : {"https://127.0.0.1:", "https://127.0.0.1/", "https://localhost:", "https://localhost/",
                             "https://[::1]:", "https://[::1]/"}) {
    if (url.rfind(prefix, 0) == 0) return true;
  }
  return false;
}
#endif

// Writes the downloaded package to a private file and hashes it as it comes.
class PackageFile {
 public:
  explicit PackageFile(const fs::path& path) : file_(path, vxr_core::io::StreamingFile::Create::Exclusive) {
    // A constructor cannot return the failure, so it is kept in status_, where append() and
    // finish() find it.
    status_ = file_.open();
  }

  // False once a step has failed; the failure is then in status().
  bool append(const std::uint8_t* data, std::size_t size) {
    // The first failure sticks: later pieces are neither hashed nor written, and status() keeps
    // the original cause.
    if (!status_.ok()) return false;
    hasher_.update(data, size);
    status_ = file_.append(std::string_view(reinterpret_cast<const char*>(data), size));
    return status_.ok();
  }

  // The file is finished before the hash is given out, so a late write error is reported and no
  // hash is returned for it. Call it once, after the last append().
  vxr_core::Result<std::array<std::uint8_t, 64>> finish() {
    if (!status_.ok()) return status_.error();
    if (auto finished = file_.finish(); !finished) return finished.error();
    return hasher_.finish();
  }

  const vxr_core::Status& status() const { return status_; }

 private:
  vxr_core::io::StreamingFile file_;
  vxr_core::Status status_;
  PackageHasher hasher_;
};

}  // namespace

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings s{KARDELO_UPDATE_ENDPOINT, KARDELO_UPDATE_PUBKEY, "", app_version()};
#if KARDELO_UPDATE_TEST_FEED
  const char* endpoint = std::getenv("KARDELO_UPDATE_ENDPOINT");
  // The environment replaces the feed as a whole. Once a loopback endpoint is accepted, an unset
  // key becomes empty, which obtain() refuses, and the compiled key is not used with the test
  // feed. Any other endpoint leaves the compiled settings as they are.
  if (endpoint && is_loopback_https(endpoint)) {
    s.endpoint = endpoint;
    const char* key = std::getenv("KARDELO_UPDATE_PUBKEY");
    const char* ca = std::getenv("KARDELO_UPDATE_CA_FILE");
    s.pubkey = key ? key : "";
    s.ca_file = ca ? ca : "";
  }
#endif
  return s;
}

// Settings are checked and the key is parsed before an Updater exists, so a bad configuration is
// reported without any network request.
vxr_core::Result<Updater> Updater::obtain(UpdaterSettings settings) {
  if (settings.endpoint.empty() || settings.pubkey.empty()) {
    return Error{"this build has no update feed configured"};
  }
  if (!is_https_url(settings.endpoint)) return Error{"the update endpoint is not an https address"};
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return key.error();
  return Updater(std::move(settings), *key);
}

vxr_core::Result<std::optional<UpdateOffer>> Updater::check() const {
  std::string body;
  bool too_large = false;
  auto got = https_get(settings_.endpoint, {settings_.ca_file},
                       [&](const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t>) {
                         // Tested before appending, so `body` never passes the limit; exactly
                         // 1,048,576 bytes are still accepted.
                         if (body.size() + size > MANIFEST_LIMIT) {
                           too_large = true;
                           return false;
                         }
                         body.append(reinterpret_cast<const char*>(data), size);
                         return true;
                       });
  // Looked at before `got`, because the transfer's own result cannot say that the callback stopped
  // it for size.
  if (too_large) return Error{"the update manifest is larger than 1 MiB"};
  if (!got) return got.error();
  if (!got->success()) return Error{"Update manifest request failed with status: " + status_text(*got)};
  auto manifest = parse_update_manifest(body);
  if (!manifest) return manifest.error();
  auto offered = parse_semver(manifest->version);
  if (!offered) return offered.error();
  auto running = parse_semver(settings_.current_version);
  if (!running) return running.error();
  // An equal or older version gives an empty optional, which is a success: with 1.7.0 running, an
  // offered 1.7.0-rc.1 ranks lower and is passed over.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>(
      UpdateOffer{manifest->version, settings_.current_version, manifest->notes, manifest->url, manifest->signature});
}

vxr_core::Status Updater::download_and_install(const UpdateOffer& offer, const fs::path& prefix,
                                               const ChunkCallback& on_chunk) const {
  // Declared before `file`, so it is destroyed after it: the package is closed before its folder
  // is removed. Each early return below discards the download this way.
  auto work = UpdateWorkDir::create(prefix);
  if (!work) return work.error();
  const fs::path package = work->path() / "package.tar.gz";
  PackageFile file(package);
  auto got = https_get(offer.url, {settings_.ca_file},
                       [&](const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> total) {
                         // Progress is reported before the piece is written, so the last report
                         // may include a piece whose write then failed.
                         on_chunk(size, total);
                         return file.append(data, size);
                       });
  // A failed write also ends the transfer, so the file's status comes first as the real cause.
  if (!file.status().ok()) return file.status();
  if (!got) return got.error();
  // Tested before the signature, so that an HTTP error is reported as such and not as a package
  // that does not verify.
  if (!got->success()) return Error{"Download request failed with status: " + status_text(*got)};
  auto hash = file.finish();
  if (!hash) return hash.error();
  auto signature = parse_minisign_signature(offer.signature);
  if (!signature) return signature.error();
  // The key comes from the settings and not from the manifest, so a feed cannot supply its own.
  // Installation must stay after this test.
  if (auto verified = verify_minisign(key_, *signature, *hash); !verified) return verified;
  return install_package(package, *work, prefix);
}

}  // namespace zelvor_app::update
