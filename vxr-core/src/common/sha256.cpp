/*
 * Passes bytes through libsodium's incremental SHA-256 and hex-encodes the result. The library's
 * state type stays behind a pointer, out of the header.
 */
#include "common/sha256.h"

#include <sodium.h>

#include "text/ascii.h"

namespace vxr_core {

struct Sha256::State {
  crypto_hash_sha256_state ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { crypto_hash_sha256_init(&state_->ctx); }

// Defined here because unique_ptr needs the complete State to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->ctx, digest);
  return text::hex_encode(digest, sizeof digest);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.finish_hex();
}

}  // namespace vxr_core
