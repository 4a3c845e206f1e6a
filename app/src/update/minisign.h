// minisign signatures of update packages, checked with libsodium (the only file that touches it).
//
// Accepted: a public key of algorithm "Ed" and a signature of algorithm "ED" (Ed25519 over the
// BLAKE2b-512 hash of the file) whose key id equals the key's, whose signature verifies over
// the hash, and whose global signature verifies over the signature followed by the trusted
// comment. Everything else (the legacy unhashed "Ed" signatures included) is refused.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zelvor_app::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the public-key setting: standard Base64 of the whole two-line minisign public-key file.
vxr_core::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_of_file);

// Reads a signature: standard Base64 of the whole .minisig file (as the manifest carries it).
vxr_core::Result<MinisignSignature> parse_minisign_signature(std::string_view base64_of_file);

// The BLAKE2b-512 hash of a file, fed piece by piece as the file is downloaded.
class PackageHasher {
 public:
  PackageHasher();
  ~PackageHasher();
  PackageHasher(const PackageHasher&) = delete;
  PackageHasher& operator=(const PackageHasher&) = delete;
  void update(const std::uint8_t* data, std::size_t size);
  std::array<std::uint8_t, 64> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Checks the signature of a file of hash `file_hash` (from PackageHasher) against `key`.
vxr_core::Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                 const std::array<std::uint8_t, 64>& file_hash);

// The key id as minisign prints it (16 upper-case hex digits, most significant byte first).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace zelvor_app::update
