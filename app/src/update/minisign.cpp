/*
 * Decodes minisign keys and signatures and checks a package hash against them. Both parsers peel
 * two layers of Base64: the outer one yields the text file, the inner one a binary line made of a
 * two-byte algorithm tag, an eight-byte key id and the key or signature itself. PackageHasher
 * reduces the streamed package to 64 bytes. verify_minisign then joins the three results, and
 * accepts only when the key id, the signature over the hash and the global signature all agree.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "text/ascii.h"

namespace zelvor_app::update {

namespace {

using vxr_core::Error;

// The static makes sodium_init run once, even when several threads arrive together. It answers 1
// when the library was already set up, hence >= 0 and not == 0.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

vxr_core::Result<std::vector<std::uint8_t>> base64_decode(std::string_view text, const char* what) {
  // Room for three bytes per four characters, plus 3 for a short tail: 56 characters reserve 45
  // bytes and decode to at most 42. `len` later cuts the vector to the real size.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Line ends are skipped, so wrapped text decodes. With `end` given, decoding may stop at a
  // foreign character and still report success; comparing `end` with the end of the input refuses
  // that.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Error{std::string(what) + " is not valid Base64"};
  }
  out.resize(len);
  return out;
}

// The lines of a minisign file, without their line ends; a final empty line is dropped.
std::vector<std::string> lines_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines;
  std::string current;
  for (std::uint8_t b : bytes) {
    if (b == '\n') {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(b));
    }
  }
  // A last line without a line end still counts, so "a\nb" and "a\nb\n" both give two lines. Blank
  // lines in between are kept and count towards the totals the parsers test.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // The key id is stored little-endian and shown as a number: last byte first.
  std::array<std::uint8_t, 8> shown_order = key_id;
  std::reverse(shown_order.begin(), shown_order.end());
  return vxr_core::text::hex_encode(shown_order.data(), shown_order.size(), vxr_core::text::HexCase::Upper);
}

vxr_core::Result<MinisignKey> parse_minisign_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file, "the update public key");
  if (!file) return file.error();
  const auto lines = lines_of(*file);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  if (lines.size() != 2 || lines[0].rfind("untrusted comment:", 0) != 0) {
    return Error{"the update public key is not a minisign public-key file"};
  }
  auto raw = base64_decode(lines[1], "the update public key line");
  if (!raw) return raw.error();
  // 2 bytes of tag, 8 of key id and 32 of key make 42. The exact size must be settled before the
  // fixed-offset reads below.
  if (raw->size() != 42) return Error{"the update public key line has the wrong size"};
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return Error{"the update public key is not an Ed25519 key"};
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

vxr_core::Result<MinisignSignature> parse_minisign_signature(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file, "the update signature");
  if (!file) return file.error();
  const auto lines = lines_of(*file);
  static const std::string TRUSTED = "trusted comment: ";
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(TRUSTED, 0) != 0) {
    return Error{"the update signature is not a minisign signature file"};
  }
  auto raw = base64_decode(lines[1], "the update signature line");
  if (!raw) return raw.error();
  // Here the tail is a 64-byte signature: 2 + 8 + 64 = 74.
  if (raw->size() != 74) return Error{"the update signature line has the wrong size"};
  // The capital 'D' is deliberate: the key line carries "Ed" even when its signatures carry "ED",
  // so the two tags must not be compared with each other.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') {
    return Error{"the update signature's algorithm is not ED (Ed25519 over BLAKE2b-512); refused"};
  }
  // The fourth line is a bare signature without tag or key id, hence 64 bytes and a copy from
  // offset 0.
  auto global = base64_decode(lines[3], "the update signature's global signature");
  if (!global) return global.error();
  if (global->size() != 64) return Error{"the update signature's global signature has the wrong size"};
  MinisignSignature sig;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The signed text starts after the prefix and its space. Trimming more or less would change the
  // bytes verify_minisign checks.
  sig.trusted_comment = lines[2].substr(TRUSTED.size());
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct PackageHasher::State {
  crypto_generichash_state hash;
};

PackageHasher::PackageHasher() : state_(std::make_unique<State>()) {
  (void)sodium_ready();
  // No key, 64 bytes of output. BLAKE2b mixes the output length into its start state, so finish()
  // has to ask for the same 64.
  crypto_generichash_init(&state_->hash, nullptr, 0, 64);
}

PackageHasher::~PackageHasher() = default;

void PackageHasher::update(const std::uint8_t* data, std::size_t size) {
  crypto_generichash_update(&state_->hash, data, size);
}

// Ends the hash state, so call it once, after the last update(); each file needs its own hasher.
std::array<std::uint8_t, 64> PackageHasher::finish() {
  std::array<std::uint8_t, 64> out{};
  crypto_generichash_final(&state_->hash, out.data(), out.size());
  return out;
}

vxr_core::Status verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                 const std::array<std::uint8_t, 64>& file_hash) {
  if (!sodium_ready()) return Error{"the signature check could not start (libsodium)"};
  // The key id is only a label and proves nothing. Comparing it first gives a clearer error when
  // another key was used; the two checks below decide.
  if (sig.key_id != key.key_id) {
    return Error{"the update was signed with key " + key_id_text(sig.key_id) + ", not with the configured key " +
                 key_id_text(key.key_id)};
  }
  if (crypto_sign_verify_detached(sig.signature.data(), file_hash.data(), file_hash.size(), key.public_key.data()) !=
      0) {
    return Error{"the update package's signature does not verify"};
  }
  // The global signature covers the 64 signature bytes and then the comment, in that order: a
  // 20-character comment makes an 84-byte message. This ties the comment to this one signature.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.public_key.data()) !=
      0) {
    return Error{"the update signature's trusted comment does not verify"};
  }
  return {};
}

}  // namespace zelvor_app::update
