/*
 * Keeps the operator's PIN as an Argon2 hash file in the data folder and raises the app's unlocked
 * flag when a PIN is set or matched. Setting a PIN runs from rule to hash to atomic write, and the
 * flag goes up only after the write succeeds. Verifying and changing share one attempt record:
 * under its mutex they test the lockout, read the file, compare, then count the outcome. The
 * helpers that touch that record take no lock themselves, so their caller must hold the mutex.
 */
#include "auth/pin.h"

#include <unistd.h>

#include <argon2.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/random_bytes.h"
#include "text/unicode.h"

namespace zelvor_app {

namespace fs = std::filesystem;

namespace {

// These costs are written into each new hash string and read back from it on verification, so
// changing them affects new hashes while stored ones still match.
constexpr std::uint32_t ARGON_PASSES = 2;
constexpr std::uint32_t ARGON_MEMORY_KIB = 19456;
constexpr std::uint32_t ARGON_LANES = 1;
constexpr std::size_t SALT_BYTES = 16;
constexpr std::size_t HASH_BYTES = 32;

// The Argon2 variant named by a PHC string's identifier, or none.
std::optional<argon2_type> phc_variant(std::string_view stored) {
  // The closing dollar sign belongs to each prefix, so an argon2id string cannot pass as argon2i.
  if (stored.rfind("$argon2id$", 0) == 0) return Argon2_id;
  if (stored.rfind("$argon2i$", 0) == 0) return Argon2_i;
  if (stored.rfind("$argon2d$", 0) == 0) return Argon2_d;
  return std::nullopt;
}

// Lockout test: answers the refusal while a lockout is in force.
vxr_core::Status lockout_test(const PinAttemptState& attempts) {
  if (!attempts.locked_since) return {};
  const auto now = attempts.now();
  std::int64_t elapsed = 0;
  // A clock reading at or before the stamp counts as zero seconds, which gives the full wait.
  // Fractions are cut off: 12.7 seconds after the stamp counts as 12, so the text says 18s, and
  // the wait shown is at least 1s.
  if (now > *attempts.locked_since) {
    elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *attempts.locked_since).count();
  }
  if (elapsed < PIN_LOCKOUT_SECS) {
    return vxr_core::Error{"Too many attempts. Try again in " + std::to_string(PIN_LOCKOUT_SECS - elapsed) + "s"};
  }
  return {};
}

void count_correct(PinAttemptState& attempts) {
  attempts.failures = 0;
  attempts.locked_since.reset();
}

void count_wrong(PinAttemptState& attempts) {
  // Stops at the maximum instead of wrapping to zero, which would put the count below the limit.
  // An expired lockout leaves the count standing, so after five failures one more wrong PIN stamps
  // a new lockout at once.
  if (attempts.failures < UINT32_MAX) ++attempts.failures;
  if (attempts.failures >= MAX_PIN_FAILURES) attempts.locked_since = attempts.now();
}

// The whole stored hash as UTF-8 text, or none (absent, unreadable, not UTF-8).
std::optional<std::string> read_stored_hash(const fs::path& data_dir) {
  auto content = vxr_core::io::read_file(data_dir / PIN_HASH_FILE);
  if (!content.ok() || !vxr_core::text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(content).value();
}

// Rule, hash and write of a new PIN; the old file stays when the rule or the hashing fails.
vxr_core::Status store_new_pin(const fs::path& data_dir, const std::string& pin) {
  if (auto rule = validate_pin(pin); !rule) return rule;
  auto phc = hash_pin(pin);
  if (!phc) return phc.error();
  return write_pin_hash(data_dir / PIN_HASH_FILE, *phc);
}

}  // namespace

bool pin_is_set(const fs::path& data_dir) {
  std::error_code ec;
  return fs::exists(data_dir / PIN_HASH_FILE, ec);
}

vxr_core::Status validate_pin(std::string_view pin) {
  // Counting code points rather than bytes picks the fitting text: four full-width digits take 12
  // bytes but count as 4, so they pass the length test and are refused as non-digits below.
  const std::size_t count = vxr_core::text::count_code_points(pin);
  if (count < PIN_MIN_DIGITS || count > PIN_MAX_DIGITS) return vxr_core::Error{TEXT_PIN_LENGTH};
  for (char c : pin) {
    if (c < '0' || c > '9') return vxr_core::Error{TEXT_PIN_DIGITS};
  }
  return {};
}

vxr_core::Result<std::string> hash_pin(std::string_view pin) {
  std::uint8_t salt[SALT_BYTES];
  if (auto drawn = vxr_core::random_bytes(salt, sizeof salt); !drawn) {
    const int err = drawn.error().code;
    return vxr_core::Error{
        std::string(TEXT_SALT_FAILED) + "OS Error: " + std::to_string(err) + " (" + std::strerror(err) + ")", err};
  }
  const std::size_t length =
      argon2_encodedlen(ARGON_PASSES, ARGON_MEMORY_KIB, ARGON_LANES, SALT_BYTES, HASH_BYTES, Argon2_id);
  std::vector<char> encoded(length + 1, '\0');
  const int rc = argon2id_hash_encoded(ARGON_PASSES, ARGON_MEMORY_KIB, ARGON_LANES, pin.data(), pin.size(), salt,
                                       sizeof salt, HASH_BYTES, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return vxr_core::Error{argon2_error_message(rc)};
  // The copy ends at the first NUL, so the buffer's zero padding stays out of the stored text.
  return std::string(encoded.data());
}

vxr_core::Status write_pin_hash(const fs::path& path, std::string_view text) {
  return vxr_core::io::write_file_atomic(path, text);
}

bool verify_pin_hash(std::string_view pin, std::string_view stored) {
  const auto variant = phc_variant(stored);
  if (!variant) return false;
  // The library reads a C string: an embedded NUL would silently cut the stored text short.
  if (stored.find('\0') != std::string_view::npos) return false;
  const std::string encoded(stored);
  return argon2_verify(encoded.c_str(), pin.data(), pin.size(), *variant) == ARGON2_OK;
}

PinAttemptState::PinAttemptState(Clock clock) : clock_(std::move(clock)) {}

PinAttemptState& pin_attempt_state() {
  static PinAttemptState state;
  return state;
}

vxr_core::Status setup_pin(AppState& state, const std::string& pin) {
  if (pin_is_set(state.data_dir)) return vxr_core::Error{TEXT_PIN_ALREADY_SET};
  if (auto stored = store_new_pin(state.data_dir, pin); !stored) return stored;
  state.unlocked.exchange(true);
  return {};
}

vxr_core::Result<bool> verify_pin(AppState& state, PinAttemptState& attempts, const std::string& pin) {
  std::lock_guard<std::mutex> guard(attempts.mutex);
  // Testing the lockout first means a refused attempt costs no hashing and is not counted as a
  // failure.
  if (auto locked = lockout_test(attempts); !locked) return locked.error();
  auto stored = read_stored_hash(state.data_dir);
  if (!stored) return vxr_core::Error{TEXT_PIN_NOT_SET};
  // A wrong PIN is an ordinary answer of false; the error results are kept for a lockout or a hash
  // that cannot be read.
  if (!verify_pin_hash(pin, *stored)) {
    count_wrong(attempts);
    return false;
  }
  count_correct(attempts);
  state.unlocked.exchange(true);
  return true;
}

vxr_core::Status change_pin(AppState& state, PinAttemptState& attempts, const std::string& old_pin,
                            const std::string& new_pin) {
  std::lock_guard<std::mutex> guard(attempts.mutex);
  if (auto locked = lockout_test(attempts); !locked) return locked;
  auto stored = read_stored_hash(state.data_dir);
  if (!stored) return vxr_core::Error{TEXT_PIN_NOT_SET};
  if (!verify_pin_hash(old_pin, *stored)) {
    count_wrong(attempts);
    return vxr_core::Error{TEXT_WRONG_CURRENT_PIN};
  }
  // The count is cleared before the new PIN is checked, so a right old PIN ends the run of
  // failures even when the new one is refused.
  count_correct(attempts);
  return store_new_pin(state.data_dir, new_pin);
}

vxr_core::Status set_biometric_enabled(const fs::path& data_dir, bool enabled) {
  if (enabled) return vxr_core::Error{TEXT_BIOMETRIC_UNAVAILABLE};
  const fs::path flag = data_dir / BIOMETRIC_PREF_FILE;
  if (::unlink(flag.c_str()) != 0 && errno != ENOENT) {
    // Copied at once, because later calls may overwrite errno before the error is built.
    const int err = errno;
    return vxr_core::io::errno_error("remove", flag, err);
  }
  return {};
}

Json auth_status(const AppState& state) {
  Json status;
  status["pin_set"] = pin_is_set(state.data_dir);
  status["biometric_available"] = false;
  status["biometric_enabled"] = false;
  status["unlocked"] = state.unlocked.load();
  return status;
}

}  // namespace zelvor_app
